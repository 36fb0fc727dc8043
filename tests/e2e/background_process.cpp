/*
 * Starts a program in its own process group, gathers its standard output on a reader thread and
 * ends the whole group on request or at destruction. The owner polls a pidfd to see the end
 * without reaping; waitForExit() alone reaps, stores exit_status_ and clears pid_. The reader
 * looks at exit_status_ under the mutex to decide whether a quiet pipe may be given up, so the
 * destructor stops the group before it joins the reader.
 */
#include "e2e/background_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qvo::e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kGroupStopWait{5000};
constexpr int kReadPollMs = 100;

int msUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  // A passed deadline must become 0, because poll() takes a negative timeout as "wait for ever".
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& args,
                            int out_fd, const std::string& err_path, pid_t parent) {
  setpgid(0, 0);
  // The signal mask survives fork and exec; emptying it lets SIGTERM through even if the starting
  // thread had it blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will come; a changed parent id
  // reveals that.
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDONLY);
  const int err_fd = err_path.empty() ? open("/dev/null", O_WRONLY)
                                      : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null_fd, STDIN_FILENO);
  // The copy made by dup2 lacks close-on-exec, so it outlives execv while the original pipe ends
  // close.
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& err_path) {
  int out[2];
  // pid_ stays -1, so running() is false and the waits return at once.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) execChild(program, args, out[1], err_path, parent);
  // While this copy of the write end is open, the reader could never see end of file.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  setpgid(pid_, pid_);  // also from here, so that the group exists before any signal to it
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  reader_ = std::thread([this, fd = out[0]] { collect(fd); });
}

BackgroundProcess::~BackgroundProcess() {
  stopGroup();
  if (reader_.joinable()) reader_.join();
  if (pidfd_ >= 0) close(pidfd_);
}

// Reads until end of file, or until the program has ended and the pipe is quiet (a grandchild
// may still hold it open).
void BackgroundProcess::collect(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&p, 1, kReadPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      if (exit_status_) break;
      continue;
    }
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    output_.append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

std::string BackgroundProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool BackgroundProcess::waitForOutput(const std::string& text,
                                      std::chrono::milliseconds wait) const {
  const auto deadline = SteadyClock::now() + wait;
  while (output().find(text) == std::string::npos) {
    // Searches again, as the text may have arrived since the loop's own test.
    if (SteadyClock::now() >= deadline || ended()) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool BackgroundProcess::ended() const {
  if (pid_ <= 0) return true;
  pollfd p{pidfd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void BackgroundProcess::signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds wait) {
  if (pid_ <= 0) return exit_status_;
  pollfd p{pidfd_, POLLIN, 0};
  // A timeout changes nothing, so the call can be repeated.
  if (poll(&p, 1, msUntil(SteadyClock::now() + wait)) <= 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL (9) gives 137; one that exits with 3 gives 3.
  const int shell_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  std::lock_guard lock(mutex_);
  exit_status_ = shell_status;
  // The system may reuse the id once reaped, so signal() must no longer use it.
  pid_ = -1;
  return exit_status_;
}

std::optional<int> BackgroundProcess::stopGroup() {
  if (pid_ <= 0) return exit_status_;
  // Copied because waitForExit() resets pid_ to -1, and the last kill still needs the group.
  const pid_t group = pid_;
  kill(-group, SIGTERM);
  if (!waitForExit(kGroupStopWait)) {
    kill(-group, SIGKILL);
    waitForExit(kGroupStopWait);
  }
  kill(-group, SIGKILL);  // whatever of the group outlived its leader
  return exit_status_;
}

}  // namespace qvo::e2e
