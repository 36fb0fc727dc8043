#pragma once

namespace qvo {

// Whether standard output is a terminal that takes cursor moves (ANSI escape sequences). On
// Windows the console's virtual-terminal processing is switched on for it; false for pipes,
// files and consoles that refuse it.
bool prepareTerminalOutput();

// Columns of the terminal on standard output; 80 when it cannot tell.
int terminalColumns();

}  // namespace qvo
