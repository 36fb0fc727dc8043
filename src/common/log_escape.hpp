#pragma once
#include <string>
#include <string_view>

namespace qvo::log {

// Text that came from outside (a client's request, a service's reply) as it may go into a
// record: control bytes and the backslash become \xNN, so a newline cannot start a forged
// record and an escape in the text cannot pass for one of ours.
std::string escaped(std::string_view outside);

// Any text as it may reach a log line or a terminal: C0 controls, DEL and the C1 controls
// (U+0080 to U+009F in UTF-8, which a terminal may take as CSI) become \xNN. The tab stays (the
// numbered error records hold one, and it can neither end a line nor start a sequence), and so
// does the backslash, so Windows paths read as they are. Every record of the log passes
// through it.
std::string controlsEscaped(std::string_view text);

}  // namespace qvo::log
