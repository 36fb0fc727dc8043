// Placeholder until the alias and listing work lands.
#include "common/qvo_serialport.hpp"

namespace qvo {

std::vector<PortRecord> localPortList() { return {}; }

std::vector<PortRecord> Port::portList(const std::optional<std::string>&, std::optional<int64_t>) {
  return {};
}

std::vector<std::string> Port::portListByUUID(const std::string&, const std::optional<std::string>&) {
  return {};
}

// No UUID matches: the answer is nullopt whatever the arguments.
std::optional<std::string> Port::portByUUID(const std::string&, const std::optional<std::string>&) {
  return std::nullopt;
}

// Keeps the text before the first '#', so "name#2" gives "name". Without one, find returns npos
// and substr keeps the whole alias; an empty alias gives an empty string, not nullopt.
std::optional<std::string> Port::portNameFromAlias(const std::string& alias,
                                                   const std::optional<std::string>&) {
  return alias.substr(0, alias.find('#'));
}

std::optional<PortRecord> Port::portMetadata(const std::string&) { return std::nullopt; }

}  // namespace qvo
