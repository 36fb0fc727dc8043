#pragma once

// The user's interrupt (SIGINT), caught only while an InterruptScope lives. Blocking waits on
// the serial line also watch `interruptFd()`, so an interrupt wakes them at once.
namespace qvo {

class InterruptScope {
 public:
  enum class Waits {
    Wake,      // an interrupt wakes the blocking waits at once (interruptFd() is readable)
    RunToEnd,  // an interrupt is only noted: waits run to their end, so an exchange under way
               // completes and the caller stops at its next step (interruptFd() stays -1)
  };
  explicit InterruptScope(Waits waits = Waits::Wake);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interruptRequested();
// Readable once an interrupt has been caught; -1 outside any scope.
int interruptFd();
// Marks an interrupt as if the signal had come (tests).
void requestInterrupt();

}  // namespace qvo
