/*
 * Runs programs under a deadline and keeps a simulator process alive for the length of a test.
 * Both paths go through spawn(), which sets up the child, and reap(), which collects its status
 * and closes its pidfd. runProgram() gathers both outputs through pipes until they close, then
 * waits for the exit against the same deadline. SimProcess reads one line from its child, the
 * terminal path, and sends the log to a file, so nothing has to read along while the simulator
 * runs. Its tools are then started through runProgram() with that path appended.
 */
#include "e2e/sim_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qvo::e2e {

namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr Ms kStartWait{5000};
constexpr Ms kStopWait{5000};

// The pidfd becomes readable when the process ends, which lets poll() wait for an exit with a time
// limit; waitpid() has none.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

// Forks and executes `program`; the child gets the given output descriptors, an empty
// standard input, and dies with the test process.
Child spawn(const std::string& program, const std::vector<std::string>& args, int out_fd,
            int err_fd, const RunOptions& options) {
  const std::string& working_dir = options.working_dir;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A blocked signal mask survives execv(), so it is cleared here; otherwise a mask set in the
    // test could hold back the SIGINT or SIGTERM sent later.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that died between fork() and prctl(), for which no death signal would come
    // any more.
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDONLY);
    // The copies made by dup2() do not carry close-on-exec, so these three stay open in the
    // program while the pipe originals close.
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(127);
    // The order matters: once setuid() has given up root, the groups could no longer be changed.
    if (const auto& who = options.as_user;
        who && (setgroups(0, nullptr) != 0 || setgid(who->gid) != 0 || setuid(who->uid) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Child child{pid, -1};
  if (pid > 0) child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return child;
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever"; a passed deadline thus
// becomes a check without waiting.
int remainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Ms>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for the child's end until `deadline`; true when it ended.
bool waitForExit(const Child& child, SteadyClock::time_point deadline) {
  // This watches without reaping, so the pid stays reserved and a kill() that follows cannot hit
  // an unrelated process.
  pollfd fd{child.pidfd, POLLIN, 0};
  return poll(&fd, 1, remainingMs(deadline)) > 0;
}

// Reaps the child; the status as a shell sees it, or -1 with `signal` set.
int reap(Child& child, int& signal) {
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (child.pidfd >= 0) close(child.pidfd);
  // Clears the caller's copy, as both the pid and the descriptor may be reused from here on.
  child = Child{};
  if (WIFSIGNALED(status)) {
    signal = WTERMSIG(status);
    return -1;
  }
  return WEXITSTATUS(status);
}

// Reads what is there; false at end of file or error.
bool drain(int fd, std::string& into) {
  char buf[4096];
  // One read per call, after poll() has reported the descriptor, so it takes at most 4096 bytes
  // and the caller loops. An interrupted read counts as "still open".
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Has no destructor: whoever creates a Pipe closes both ends. Close-on-exec keeps the ends out of
// other programs started meanwhile, which could otherwise hold a pipe open and delay its end of
// file.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
};

// Counts overlapping matches too, as the search resumes one character on: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Collects both outputs until they close or the deadline passes; sends SIGINT when asked.
void collectOutput(pid_t pid, int out_fd, int err_fd, const RunOptions& options,
                   SteadyClock::time_point deadline, ToolRun& run) {
  // A finished stream gets fd -1, which poll() skips; the loop ends when both are -1.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int ready = poll(fds, 2, remainingMs(deadline));
    if (ready == 0) {
      run.timed_out = true;
      return;
    }
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up must reach drain() so that the end of file is
      // seen.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, i == 0 ? run.out : run.err)) fds[i].fd = -1;
    }
    // Searches all output so far, so a text split over two reads is still found. The sigint_sent
    // flag keeps the signal to one.
    if (options.sigint_after && !run.sigint_sent &&
        occurrences(run.out, *options.sigint_after) >= options.sigint_after_count) {
      kill(pid, options.signal);
      run.sigint_sent = true;
    }
    if (options.close_output_after && fds[0].fd >= 0 &&
        run.out.find(*options.close_output_after) != std::string::npos) {
      // From now on the program's writes to standard output fail as on a broken pipe. The
      // output_closed flag tells runProgram() not to close this descriptor a second time.
      close(fds[0].fd);
      fds[0].fd = -1;
      run.output_closed = true;
    }
  }
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/pomelo_e2e_XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

// Returns an empty string when the deadline passes or the stream ends before a newline; a partial
// line is dropped.
std::string readFirstLine(int fd, SteadyClock::time_point deadline) {
  std::string text;
  pollfd p{fd, POLLIN, 0};
  while (text.find('\n') == std::string::npos) {
    if (poll(&p, 1, remainingMs(deadline)) <= 0 || !drain(fd, text)) return {};
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

AirDir::AirDir() : path_(makeTempDir()) {
  EXPECT_FALSE(path_.empty()) << "no directory for the air";
}

AirDir::~AirDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Bytes readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> screen(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // Without a carriage return rfind() gives npos, and npos + 1 wraps to 0, which keeps the whole
  // line. "10%\r20%" becomes "20%".
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.rfind('\r') + 1));
  return lines;
}

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
  ToolRun run;
  Pipe out, err;
  Child child = spawn(program, args, out.write_end, err.write_end, options);
  // The parent's write ends must go before collecting, or the outputs would not reach end of file
  // after the child's exit.
  close(out.write_end);
  close(err.write_end);
  const auto deadline = SteadyClock::now() + options.timeout;
  if (child.pid > 0) {
    collectOutput(child.pid, out.read_end, err.read_end, options, deadline, run);
    // A program may close its outputs and run on, so the exit is awaited separately. After the
    // SIGKILL, reap() reports status -1 and the signal, and timed_out tells this from other deaths
    // by signal.
    if (run.timed_out || !waitForExit(child, deadline)) {
      run.timed_out = true;
      kill(child.pid, SIGKILL);
    }
    run.exit_status = reap(child, run.term_signal);
  }
  if (!run.output_closed) close(out.read_end);
  close(err.read_end);
  return run;
}

ToolRun runQvoZigbee(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(QVO_ZIGBEE_BIN, args, options);
}

SimProcess::SimProcess(const std::vector<std::string>& args) : dir_(makeTempDir()) {
  if (dir_.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory";
    return;
  }
  std::vector<std::string> full = args;
  full.insert(full.end(), {"--state", path("state.json")});
  Pipe out;
  const int log_fd = open(path("sim.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RunOptions in_dir;  // relative paths land in dir_
  in_dir.working_dir = dir_;
  Child child = spawn(POMELO_SIM_BIN, full, out.write_end, log_fd, in_dir);
  close(out.write_end);
  close(log_fd);
  pid_ = child.pid;
  pidfd_ = child.pidfd;
  if (pid_ > 0) pty_path_ = readFirstLine(out.read_end, SteadyClock::now() + kStartWait);
  close(out.read_end);
  if (pty_path_.empty()) {
    // Stopping first means the simulator has ended before its log is read into the failure
    // message.
    stop();
    ADD_FAILURE() << "pomelo_sim did not print its terminal path; its log:\n" << logText();
  }
}

SimProcess::~SimProcess() {
  stop();
  if (dir_.empty()) return;
  // The files are kept for inspection if the current test has failed in any way, not just through
  // the simulator.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "pomelo_sim files kept in %s\n", dir_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string SimProcess::writeFile(const std::string& name, ByteSpan content) const {
  const std::string file = path(name);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  return file;
}

nlohmann::json SimProcess::state() const {
  std::ifstream in(path("state.json"));
  if (!in) return nullptr;
  // Parsing without exceptions turns malformed content into a discarded value, not an object, so a
  // caller can test is_object().
  return nlohmann::json::parse(in, nullptr, false);
}

// Can be called again: once pid_ is -1 it just reads the state file. The destructor relies on this
// after a test's own stop().
nlohmann::json SimProcess::stop() {
  if (pid_ > 0) {
    Child child{pid_, pidfd_};
    kill(pid_, SIGTERM);
    if (!waitForExit(child, SteadyClock::now() + kStopWait)) kill(pid_, SIGKILL);
    int signal = 0;
    exit_status_ = reap(child, signal);
    pid_ = -1;
    pidfd_ = -1;
  }
  return state();
}

std::string SimProcess::logText() const {
  const Bytes text = readFileBytes(path("sim.log"));
  return std::string(text.begin(), text.end());
}

ToolRun SimProcess::runTool(std::vector<std::string> args, const RunOptions& options) const {
  args.insert(args.end(), {"-d", pty_path_});
  return runQvoZigbee(args, options);
}

}  // namespace qvo::e2e
