#pragma once
// What the man page and the completions need to know about an option, read from the parser's
// own declarations so that neither can drift from the command line.
#include <string>
#include <vector>

#include "qvo_zigbee/arguments.hpp"

namespace qvo::docs {

// Positional arguments are named without dashes ("filename", "new").
inline bool isPositional(const cli::Option& o) {
  return o.long_name.rfind("-", 0) != 0;
}

// The names a user can type for an option: short form first, when there is one.
inline std::vector<std::string> optionNames(const cli::Option& o) {
  std::vector<std::string> names;
  if (!o.short_name.empty()) names.push_back(o.short_name);
  names.push_back(o.long_name);
  return names;
}

// What completes the value of an option or a positional argument.
enum class ValueCompletion { None, Device, File, Choices };

inline ValueCompletion valueCompletion(const cli::Option& o) {
  using cli::ValueKind;
  switch (o.kind) {
    case ValueKind::Choice:
      return ValueCompletion::Choices;
    case ValueKind::Path:
      return ValueCompletion::File;
    case ValueKind::Text:
      if (o.long_name == "--device") return ValueCompletion::Device;
      if (o.long_name == "--debug_filename") return ValueCompletion::File;
      return ValueCompletion::None;
    case ValueKind::Integer:
    case ValueKind::OptionalBool:
    case ValueKind::RemoteHost:
    case ValueKind::Flag:
      return ValueCompletion::None;
  }
  return ValueCompletion::None;
}

// Whether the next word is the option's value (-om takes one only when it is given, --json
// never).
inline bool takesValue(const cli::Option& o) {
  return o.kind != cli::ValueKind::OptionalBool && o.kind != cli::ValueKind::Flag;
}

}  // namespace qvo::docs
