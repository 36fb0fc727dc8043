#pragma once
#include <chrono>
#include <optional>

// The user's interrupt (SIGINT on POSIX, Ctrl+C or Ctrl+Break at a Windows console), caught
// only while an InterruptScope lives. Blocking waits on the serial line also watch the
// system's wake object of the interrupt (interrupt_posix.hpp, interrupt_windows.hpp), so an
// interrupt wakes them at once. One source file per system implements this.
//
// The other ends a process can catch (POSIX: SIGTERM, SIGHUP, SIGPIPE; Windows: the console
// closing, logoff, shutdown) are taken the same way inside a scope, so that a run stops at its
// next safe point. Outside any scope they, and SIGINT, first let go of the lines this process
// made exclusive, then end it as they would have.
namespace qvo {

class InterruptScope {
 public:
  enum class Waits {
    Wake,      // an interrupt wakes the blocking waits at once (the wake object is signalled)
    RunToEnd,  // an interrupt is only noted: waits run to their end, so an exchange under way
               // completes and the caller stops at its next step (there is no wake object)
  };
  explicit InterruptScope(Waits waits = Waits::Wake);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interruptRequested();
// Whether a scope whose waits wake lives: only then does an interrupt cut exchanges short.
bool interruptScopeActive();
// Blocks until the user's interrupt or the end of `wait`, whichever comes first; true for the
// interrupt. Needs a scope whose waits wake (outside one it only returns false after the wait).
bool waitForInterrupt(std::chrono::milliseconds wait);
// Marks an interrupt as if the user had pressed Ctrl+C (tests).
void requestInterrupt();

// Sets up the process-wide handling of the ends above; called once, first thing in a run of
// the tool. A child of the fleet runner also learns here to take its runner's death as such
// an end.
void installEndHandlers();
// Whether this process is a step of a fleet run (installEndHandlers found its runner's mark):
// the run records the step, so the step does not record itself as well.
bool startedByFleetRunner();
// The exit status a scope's caught end other than the user's interrupt asks for (128 + the
// signal's number); nullopt when none came, so the run keeps its own status.
std::optional<int> endSignalExitStatus();

}  // namespace qvo
