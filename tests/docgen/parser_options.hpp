#pragma once
// The options the parser accepts for a command, as the documents must name them.
#include <set>
#include <string>

#include "qvo_zigbee/arguments.hpp"

namespace qvo::docs {

using Names = std::set<std::string>;

inline Names parserOptions(const cli::Command& cmd) {
  Names names = {"-h", "--help"};
  for (const auto& o : cmd.options) {
    if (o.long_name.rfind("-", 0) != 0) continue;  // positional
    if (!o.short_name.empty()) names.insert(o.short_name);
    names.insert(o.long_name);
  }
  return names;
}

}  // namespace qvo::docs
