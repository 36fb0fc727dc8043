#pragma once
#include <string>
#include <string_view>

namespace qvo::log {

// Text that came from outside (a client's request, a service's reply) as it may go into a
// record: control bytes, bytes that are not UTF-8 and the backslash become \xNN, so a newline
// cannot start a forged record and an escape in the text cannot pass for one of ours.
std::string escaped(std::string_view outside);

// Any text as it may reach a log line or a terminal: C0 controls, DEL, the C1 controls
// (U+0080 to U+009F in UTF-8, which a terminal may take as CSI) and every byte that is not part
// of UTF-8 (a lone 0x9B is CSI to an 8-bit terminal) become \xNN. The tab stays (the
// numbered error records hold one, and it can neither end a line nor start a sequence), and so
// does the backslash, so Windows paths read as they are. Every record of the log passes
// through it.
std::string controlsEscaped(std::string_view text);

// Whether `text` is UTF-8 throughout (what JSON and the journal can carry as it is).
bool validUtf8(std::string_view text);

}  // namespace qvo::log
