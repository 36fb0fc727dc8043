// bash and zsh completion scripts from the parser's tables.
#include <string_view>

#include "docgen/docs.hpp"
#include "docgen/option_facts.hpp"

namespace qvo::docs {

namespace {

using cli::Command;
using cli::Option;

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

std::vector<std::string> allNames(const Command& cmd) {
  std::vector<std::string> names = {cli::kHelpFlag.short_name, cli::kHelpFlag.long_name};
  for (const auto& o : cmd.options)
    if (!isPositional(o))
      for (const auto& n : optionNames(o)) names.push_back(n);
  return names;
}

const Option* firstPositional(const Command& cmd) {
  for (const auto& o : cmd.options)
    if (isPositional(o)) return &o;
  return nullptr;
}

// ---- bash -----------------------------------------------------------------------------------

constexpr const char* kBashHead =
    R"sh(# bash completion for qvo_zigbee; generated from its option tables, do not edit.

# Serial devices: USB and built-in UARTs, the stable by-id names, and COMn under Cygwin/MSYS.
_qvo_zigbee_devices() {
  local d found=()
  if [[ $OSTYPE == msys* || $OSTYPE == cygwin* ]]; then
    for d in /dev/ttyS*; do
      [[ -e $d ]] && found+=("COM$((${d#/dev/ttyS} + 1))")
    done
  fi
  for d in /dev/tty[A-Z]* /dev/serial/by-id/*; do
    [[ -e $d ]] && found+=("$d")
  done
  mapfile -t COMPREPLY < <(compgen -W "${found[*]}" -- "$1")
}

_qvo_zigbee_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_qvo_zigbee_words() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_qvo_zigbee() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  # bash splits "--option=value" at "=".
  if [[ $cur == "=" ]]; then
    cur=
  elif [[ $prev == "=" ]]; then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  fi
)sh";

std::string bashCommandWords() {
  std::vector<std::string> words;
  for (const auto& cmd : cli::commandTable()) words.push_back(cmd.name);
  for (const auto* f : {&cli::kHelpFlag, &cli::kVersionFlag}) {
    words.push_back(f->short_name);
    words.push_back(f->long_name);
  }
  return joined(words, " ");
}

// The action that completes a value, as a line of the script.
std::string bashValueAction(const Option& o) {
  switch (valueCompletion(o)) {
    case ValueCompletion::Device:
      return "_qvo_zigbee_devices \"$cur\"";
    case ValueCompletion::File:
      return "_qvo_zigbee_files \"$cur\"";
    case ValueCompletion::Choices:
      return "_qvo_zigbee_words \"" + joined(o.choices, " ") + "\" \"$cur\"";
    case ValueCompletion::None:
      break;
  }
  return ":";
}

std::string bashValueCases(const Command& cmd) {
  std::string out;
  for (const auto& o : cmd.options) {
    if (isPositional(o) || !takesValue(o)) continue;
    std::vector<std::string> patterns;
    for (const auto& n : optionNames(o)) patterns.push_back("\"" + cmd.name + " " + n + "\"");
    out +=
        "    " + joined(patterns, "|") + ")\n      " + bashValueAction(o) + "\n      return ;;\n";
  }
  return out;
}

std::string bashOptionCases() {
  std::string out;
  for (const auto& cmd : cli::commandTable()) {
    const Option* positional = firstPositional(cmd);
    const bool files = positional && valueCompletion(*positional) == ValueCompletion::File;
    out += "    " + cmd.name + ")\n      options=\"" + joined(allNames(cmd), " ") + "\"\n";
    if (files) out += "      positional=file\n";
    out += "      ;;\n";
  }
  return out;
}

// ---- zsh ------------------------------------------------------------------------------------

// A word in single quotes for zsh.
std::string zshQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Text inside an _arguments "[explanation]" or a _describe entry.
std::string zshExplanation(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zshValueAction(const Option& o) {
  switch (valueCompletion(o)) {
    case ValueCompletion::Device:
      return "_qvo_zigbee_devices";
    case ValueCompletion::File:
      return "_files";
    case ValueCompletion::Choices:
      return "(" + joined(o.choices, " ") + ")";
    case ValueCompletion::None:
      break;
  }
  return " ";
}

// One _arguments word per option: "'(-d --device)'{-d,--device=}'[help]:DEVICE:action'".
std::string zshOptionWord(const Option& o) {
  const auto names = optionNames(o);
  const std::string value = takesValue(o) ? "=" : "";
  std::string forms =
      names.size() == 1 ? names[0] + value : "{" + names[0] + "," + names[1] + value + "}";
  std::string rest = "[" + zshExplanation(o.help) + "]";
  if (takesValue(o)) rest += ":" + zshExplanation(cli::valueName(o)) + ":" + zshValueAction(o);
  return zshQuoted("(" + joined(names, " ") + ")") + forms + zshQuoted(rest);
}

std::string zshPositionalWord(const Option& o, int index) {
  return zshQuoted(std::to_string(index) + ":" + zshExplanation(o.help) + ":" + zshValueAction(o));
}

std::string zshCommandCase(const Command& cmd) {
  std::vector<std::string> words = {zshQuoted("(- *)") + "{" + cli::kHelpFlag.short_name + "," +
                                    cli::kHelpFlag.long_name + "}" +
                                    zshQuoted("[" + zshExplanation(cli::kHelpFlag.help) + "]")};
  int index = 0;
  for (const auto& o : cmd.options)
    words.push_back(isPositional(o) ? zshPositionalWord(o, ++index) : zshOptionWord(o));
  return "        (" + cmd.name + ")\n          _arguments \\\n            " +
         joined(words, " \\\n            ") + " && ret=0\n          ;;\n";
}

std::string zshCommandList() {
  std::string out;
  for (const auto& cmd : cli::commandTable())
    out += "        " + zshQuoted(zshExplanation(cmd.name) + ":" + cmd.help) + "\n";
  return out;
}

constexpr const char* kZshHead = R"sh(#compdef qvo_zigbee
# zsh completion for qvo_zigbee; generated from its option tables, do not edit.

# Serial devices: USB and built-in UARTs, the stable by-id names, and COMn under Cygwin/MSYS.
_qvo_zigbee_devices() {
  local -a devices
  local d
  if [[ $OSTYPE == (msys|cygwin)* ]]; then
    for d in /dev/ttyS<->(N); do devices+=("COM$(( ${d#/dev/ttyS} + 1 ))"); done
  fi
  devices+=(/dev/tty[A-Z]*(N) /dev/serial/by-id/*(N))
  compadd -a devices
}

_qvo_zigbee() {
  local curcontext=$curcontext state line ret=1
  typeset -A opt_args
  _arguments -C \
)sh";

}  // namespace

std::string bashCompletion() {
  std::string out = kBashHead;
  out += "  if (( COMP_CWORD == 1 )); then\n    _qvo_zigbee_words \"" + bashCommandWords() +
         "\" \"$cur\"\n    return\n  fi\n";
  out += "  case \"${COMP_WORDS[1]} $prev\" in\n" + std::string();
  for (const auto& cmd : cli::commandTable()) out += bashValueCases(cmd);
  out += "  esac\n  local options= positional=\n  case ${COMP_WORDS[1]} in\n";
  out += bashOptionCases();
  out += "    *)\n      return ;;\n  esac\n";
  out +=
      "  if [[ $cur == -* ]]; then\n    _qvo_zigbee_words \"$options\" \"$cur\"\n"
      "  elif [[ $positional == file ]]; then\n    _qvo_zigbee_files \"$cur\"\n  fi\n}\n\n";
  out += "complete -F _qvo_zigbee qvo_zigbee\n";
  return out;
}

std::string zshCompletion() {
  std::string out = kZshHead;
  for (const auto* f : {&cli::kHelpFlag, &cli::kVersionFlag})
    out += "    " + zshQuoted("(- *)") + "{" + f->short_name + "," + f->long_name + "}" +
           zshQuoted("[" + zshExplanation(f->help) + "]") + " \\\n";
  out += "    '1:command:->command' \\\n    '*::argument:->argument' && ret=0\n";
  out += "  case $state in\n    (command)\n      local -a commands\n      commands=(\n";
  out += zshCommandList();
  out += "      )\n      _describe -t commands 'qvo_zigbee command' commands && ret=0\n      ;;\n";
  out +=
      "    (argument)\n      curcontext=${curcontext%:*:*}:qvo_zigbee-$line[1]:\n"
      "      case $line[1] in\n";
  for (const auto& cmd : cli::commandTable()) out += zshCommandCase(cmd);
  out += "      esac\n      ;;\n  esac\n  return ret\n}\n\n_qvo_zigbee \"$@\"\n";
  return out;
}

}  // namespace qvo::docs
