#pragma once

// POSIX side of the interrupt: the descriptor that blocking waits poll beside their line.
namespace qvo {

// Readable once an interrupt has been caught; -1 outside any scope.
int interruptFd();

}  // namespace qvo
