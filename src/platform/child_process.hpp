#pragma once
// A child process whose standard output is read through a pipe: the fleet runner starts one
// per step. One source file per system implements this (fork-free posix_spawn, or
// CreateProcess); nothing above it knows which.
#include <memory>
#include <string>
#include <vector>

namespace qvo {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Starts argv[0] with the other words as its arguments: standard input empty, standard output
  // to a pipe this object reads, standard error appended to `error_file`. The child gets a
  // process group of its own, so a Ctrl+C at the terminal reaches only the runner, which passes
  // it on (interrupt()) exactly once. Throws std::runtime_error with the system's reason.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::string& error_file);

  // Blocks until output arrives and returns it; empty once the output has ended.
  virtual std::string readSome() = 0;
  // The user's interrupt, as Ctrl+C gives it (SIGINT; Ctrl+Break on Windows). Safe to call from
  // another thread while readSome or wait blocks, and after the child ended.
  virtual void interrupt() = 0;
  // Ends the child at once. Same thread rules as interrupt().
  virtual void kill() = 0;
  // Waits for the end and returns the exit status as a shell shows it (0 to 255; a POSIX child
  // ended by signal N gives 128 + N). Call once, after readSome returned empty.
  virtual int wait() = 0;
};

// The path of the running program, for starting it again.
std::string selfExecutable();

// A file name whose writes go nowhere, for a child whose log nobody keeps.
std::string nullDevice();

}  // namespace qvo
