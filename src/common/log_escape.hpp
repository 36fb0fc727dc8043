#pragma once
#include <string>
#include <string_view>

namespace qvo::log {

// Text that came from outside (a client's request, a service's reply) as it may go into a
// record: control bytes and the backslash become \xNN, so a newline cannot start a forged
// record and an escape in the text cannot pass for one of ours.
std::string escaped(std::string_view outside);

}  // namespace qvo::log
