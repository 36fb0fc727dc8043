#pragma once
// A program that an end-to-end test starts and talks to while it runs (a lingering fleet run, a
// browser), in a process group of its own so that everything it started ends with it.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvo::e2e {

class BackgroundProcess {
 public:
  // Starts `program` with `args` (no shell), standard input empty, standard output collected,
  // standard error to `err_path` (or discarded when empty). running() is false when it could
  // not be started.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& err_path = {});
  // Ends the whole group: SIGTERM, then SIGKILL after 5 s.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Its standard output so far.
  std::string output() const;
  // Whether it has ended (it is reaped by waitForExit).
  bool ended() const;
  // Whether its standard output holds `text` within `wait`; false as soon as it ended without.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds wait) const;
  // Sends `signal` to the program alone (not its group).
  void signal(int signal) const;
  // Its exit status as a shell sees it (128 + N for signal N) once it ended within `wait`.
  std::optional<int> waitForExit(std::chrono::milliseconds wait);
  // SIGTERM to the group, SIGKILL after 5 s; the exit status as waitForExit gives it.
  std::optional<int> stopGroup();

 private:
  void collect(int fd);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
};

}  // namespace qvo::e2e
