/*
 * Starts a child with posix_spawn and reads its output through a pipe. start() prepares the
 * descriptors, signals and environment, then hands the process id and the pipe's read end to a
 * PosixChild, which owns both. The caller reads until readSome() returns empty and then calls
 * wait(); interrupt() and kill() may come from other threads meanwhile. mutex_ and reaped_ keep
 * those signals from reaching a process id that was already given back.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/interrupt_posix.hpp"

extern char** environ;

namespace qvo {

namespace {

// The error is a parameter because posix_spawn returns its error instead of setting errno.
std::runtime_error systemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// Spawn settings that are undone whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int output) : pid_(pid), output_(output) {}
  // A child nobody waited for is killed and reaped here, so dropping the object leaves neither a
  // running process nor a zombie.
  ~PosixChild() override {
    if (output_ >= 0) ::close(output_);
    if (!reaped_) {
      kill();
      wait();
    }
  }

  std::string readSome() override {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n > 0) return std::string(buffer, static_cast<size_t>(n));
      // Only an interrupted read is tried again; any other error looks to the caller like the end
      // of the output.
      if (n == 0 || errno != EINTR) return {};
    }
  }

  void interrupt() override { signal(SIGINT); }
  void kill() override { signal(SIGKILL); }

  int wait() override {
    // Waiting without reaping first, so that a signal sent meanwhile can never reach another
    // process that got the same id.
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, which keeps its id taken. The mutex is not held
    // during this long wait, or interrupt() and kill() would block until the child ended by
    // itself.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

 private:
  void signal(int number) {
    std::lock_guard lock(mutex_);
    // The positive id addresses the child alone, not its group, so processes it started get
    // nothing from here.
    if (!reaped_) ::kill(pid_, number);
  }

  pid_t pid_;
  int output_;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::string& error_file) {
  int pipe_fds[2];
  // Close-on-exec: a pipe end inherited by a sibling would keep the output open past its end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw systemError("pipe", errno);
  SpawnSetup setup;
  // The actions run in the child in the order added: 0, 1 and 2 must be in place before everything
  // from 3 up is closed, the pipe's original ends included.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  // Nothing else of ours (the journal, another step's pipe) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // Own process group; SIGINT at its default and unblocked whatever this process inherited.
  sigset_t defaults, empty;
  // An ignored signal stays ignored across exec, so each of these is put back to its default
  // explicitly.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigemptyset(&empty);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);

  // The pointers lead into argv's own strings, which must stay unchanged until the spawn returns;
  // argv needs at least one word.
  std::vector<char*> args;
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  // The child ends when this process does, however it ends (interrupt_posix).
  std::string runner = std::string(kRunnerPidVariable) + "=" + std::to_string(::getpid());
  std::vector<char*> environment;
  // The prefix includes the '=', so only an inherited entry of exactly this name is dropped, not
  // one whose name merely begins the same.
  const std::string_view prefix = std::string_view(runner).substr(0, runner.find('=') + 1);
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(prefix)) environment.push_back(*entry);
  environment.push_back(runner.data());
  environment.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search takes place, so argv[0] must be a path. The write end is closed right
  // afterwards on success and failure alike: while this process held it, readSome() would never
  // see the end.
  const int error = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(),
                                  environment.data());
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw systemError("cannot start " + argv[0], error);
  }
  return std::make_unique<PosixChild>(pid, pipe_fds[0]);
}

std::string selfExecutable() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string nullDevice() {
  return "/dev/null";
}

}  // namespace qvo
