// libFuzzer target: the command-line parser on arbitrary words (the input split at NUL bytes,
// as argv arrives). Every outcome is a run, a help text or a usage error with its message; a run
// holds values inside their ranges and choices, and the record written back as words (each
// option in its "--name=value" form, positional arguments after "--") parses to the same record.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "qvo_zigbee/flows.hpp"

namespace {

using namespace qvo;
using namespace qvo::cli;

std::vector<std::string> words(const std::string& input) {
  std::vector<std::string> argv{"qvo_zigbee"};
  size_t from = 0;
  for (size_t nul; (nul = input.find('\0', from)) != std::string::npos; from = nul + 1)
    argv.push_back(input.substr(from, nul - from));
  if (from < input.size()) argv.push_back(input.substr(from));
  return argv;
}

const Command* commandNamed(const std::string& name) {
  for (const auto& cmd : commandTable())
    if (cmd.name == name) return &cmd;
  return nullptr;
}

// The value of an option's field as a word, nullopt for an absent optional text.
std::optional<std::string> valueWord(const Option& o, const Arguments& args) {
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        const auto& value = args.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, int64_t>)
          return std::to_string(value);
        else if constexpr (std::is_same_v<T, bool>)
          return value ? std::nullopt : std::optional<std::string>("");
        else
          return value;
      },
      o.field);
}

std::vector<std::string> rendered(const Command& cmd, const Arguments& args) {
  std::vector<std::string> argv{"qvo_zigbee", cmd.name};
  std::vector<std::string> positionals;
  for (const auto& o : cmd.options) {
    const auto value = valueWord(o, args);
    if (o.positional())
      positionals.push_back(value.value_or(""));
    else if (std::holds_alternative<bool Arguments::*>(o.field) && !value)
      argv.push_back(o.long_name);  // alone: on
    else if (std::holds_alternative<bool Arguments::*>(o.field) &&
             o.kind != ValueKind::OptionalBool)
      continue;  // a plain switch is off by its absence
    else if (std::holds_alternative<std::string Arguments::*>(o.field) && value &&
             value->empty() && !o.required && !o.default_value)
      continue;  // a text never given (list's -d) stays absent, as "--device=" means a value
    else if (value)
      argv.push_back(o.long_name + "=" + *value);
  }
  argv.push_back("--");
  argv.insert(argv.end(), positionals.begin(), positionals.end());
  return argv;
}

bool sameField(const Option& o, const Arguments& a, const Arguments& b) {
  return std::visit([&](auto member) { return a.*member == b.*member; }, o.field);
}

void checkValues(const Command& cmd, const Arguments& args) {
  for (const auto& o : cmd.options) {
    if (o.range) {
      const int64_t v = args.*std::get<int64_t Arguments::*>(o.field);
      FUZZ_CHECK(v == o.range->unset || (v >= o.range->min && v <= o.range->max));
    }
    if (o.kind == ValueKind::Choice) {
      const std::string& v = args.*std::get<std::string Arguments::*>(o.field);
      FUZZ_CHECK(std::find(o.choices.begin(), o.choices.end(), v) != o.choices.end());
    }
  }
}

void checkRun(const ParseOutcome& out) {
  FUZZ_CHECK(out.output.empty());
  if (out.args.command.empty()) {
    FUZZ_CHECK(out.args.flow == dummyFunc);
    return;
  }
  const Command* cmd = commandNamed(out.args.command);
  FUZZ_CHECK(cmd && out.args.flow == cmd->flow);
  checkValues(*cmd, out.args);
  const ParseOutcome again = parseArguments(rendered(*cmd, out.args));
  FUZZ_CHECK(again.action == ParseOutcome::Action::Run && again.args.command == cmd->name);
  for (const auto& o : cmd->options) FUZZ_CHECK(sameField(o, out.args, again.args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ParseOutcome out = parseArguments(words(fuzz::asText({data, size})));
  switch (out.action) {
    case ParseOutcome::Action::Run:
      checkRun(out);
      break;
    case ParseOutcome::Action::Help:
    case ParseOutcome::Action::Version:
      FUZZ_CHECK(!out.output.empty() && out.output.back() == '\n');
      break;
    case ParseOutcome::Action::UsageError:
      FUZZ_CHECK(out.output.find(": error: ") != std::string::npos);
      FUZZ_CHECK(out.output.back() == '\n');
      break;
  }
  return 0;
}
