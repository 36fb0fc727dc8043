#pragma once

// Windows side of the interrupt: the event that blocking waits wait for beside their line.
namespace qvo {

// A manual-reset event, signalled once an interrupt has been caught; null outside any scope.
void* interruptEvent();

}  // namespace qvo
