/*
 * Runs the service as a child and gives tests its address, its log and a controlled end. The
 * constructor forks, sends the child's standard output into a pipe and blocks until the first line
 * yields the port or the wait fails. That port is the mark of success, so a test checks started()
 * before it uses host() or port(). The log goes through a file instead, which can be polled while
 * the service runs and still be read after stop(). The destructor calls stop(), so an explicit
 * call is needed just for its result.
 */
#pragma once
// qvo_serial_service as a child process of an end-to-end test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvo::e2e {

inline const std::string kServiceBin =
    std::string(QVO_TOOLS_DIR) + "/qvo_serial_service/qvo_serial_service";

// qvo_serial_service on 127.0.0.1 with a free port; its log goes to a file. It serves the
// simulator's pseudo-terminals unless `allow_pty` is false; `max_files` > 0 limits its
// descriptors.
class ServiceProcess {
 public:
  // Every early return leaves port_ at 0, so a failed start shows as started() being false and
  // nothing is thrown.
  explicit ServiceProcess(std::vector<std::string> args = {}, bool allow_pty = true,
                          rlim_t max_files = 0) {
    char dir[] = "/tmp/qvo_service_XXXXXX";
    if (!mkdtemp(dir)) return;
    log_path_ = std::string(dir) + "/service.log";
    // The program path must come first because args becomes argv as it stands; the caller's own
    // options follow the fixed ones.
    args.insert(args.begin(), {kServiceBin, "--port", "0", "--debug", "DEBUG"});
    if (allow_pty) args.push_back("--allow-pty");
    args.insert(args.end(), {"--debug_filename", log_path_});
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Set after the fork, so the limit binds the service and not the test process.
      const rlimit files{max_files, max_files};
      if (max_files > 0) setrlimit(RLIMIT_NOFILE, &files);
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // With this copy left open, read() would not report end of file when the child dies early, and
    // readPort() would sit out its full wait.
    close(out[1]);
    out_fd_ = out[0];
    port_ = readPort();
  }
  ~ServiceProcess() {
    stop();
    if (out_fd_ >= 0) close(out_fd_);
  }

  bool started() const { return port_ != 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  // What it printed first on standard output, without the newline.
  const std::string& firstLine() const { return first_line_; }
  // SIGTERM and a bounded wait; true when it ended by itself with status 0.
  bool stop() {
    // A repeated call, such as the destructor's, returns the remembered result and signals
    // nothing.
    if (pid_ <= 0) return stopped_cleanly_;
    kill(pid_, SIGTERM);
    int status = 0;
    // 1000 rounds of 10 ms give the service about 10 s to end.
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop has already reaped the child, this call returns -1 and leaves status untouched,
    // so the branch below still judges the status from the loop. A 0 means it is still running.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else {
      stopped_cleanly_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    pid_ = -1;
    return stopped_cleanly_;
  }
  std::string logText() const {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Whether the log holds `text` within `wait`.
  bool logShows(const std::string& text,
                std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The file is read afresh each round and searched before the clock is checked, so even a zero
    // wait makes one full check.
    while (logText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  // "listening on 127.0.0.1 port N", within 10 s.
  uint16_t readPort() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Polls with the time left, not a fresh 10 s, so output that trickles in cannot stretch the
      // limit.
      pollfd p{out_fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buf[256];
      const ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return 0;
      text.append(buf, static_cast<size_t>(n));
    }
    first_line_ = text.substr(0, text.find('\n'));
    const size_t at = text.find(" port ");
    if (at == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(text.c_str() + at + 6));
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
  std::string first_line_;
  bool stopped_cleanly_ = false;
  std::string log_path_;
};

}  // namespace qvo::e2e
