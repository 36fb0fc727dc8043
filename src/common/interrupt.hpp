#pragma once

// The user's interrupt (SIGINT), caught only while an InterruptScope lives. Blocking waits on
// the serial line also watch `interruptFd()`, so an interrupt wakes them at once.
namespace qvo {

class InterruptScope {
 public:
  InterruptScope();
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
