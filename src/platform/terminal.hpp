#pragma once

namespace qvo {

// Whether standard output is a terminal that takes cursor moves (ANSI escape sequences). On
// Windows the console's virtual-terminal processing is switched on for it; false for pipes,
// files and consoles that refuse it.
bool prepareTerminalOutput();

// Columns of the terminal on standard output; 80 when it cannot tell.
int terminalColumns();

// Rows of the terminal on standard output; 24 when it cannot tell.
int terminalRows();

// Whether the terminal's size changed since the last call (SIGWINCH, or the console window's
// size on Windows). The first call starts watching and answers false.
bool terminalResized();

}  // namespace qvo
