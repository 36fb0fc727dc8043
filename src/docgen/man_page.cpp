// qvo_zigbee(1): commands and options from the parser's tables, fixed sections as text.
#include <cctype>
#include <string_view>

#include "common/version.hpp"
#include "docgen/docs.hpp"
#include "docgen/option_facts.hpp"

namespace qvo::docs {

namespace {

using cli::Option;
using cli::ValueKind;

// Text for a roff text line: backslashes and minus signs escaped, and a leading control
// character disarmed.
std::string esc(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string bold(std::string_view text) {
  return "\\fB" + esc(text) + "\\fR";
}
// A value to copy as it is: bold, its blanks kept and never broken across lines.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : esc(text)) out += c == ' ' ? std::string("\\ ") : std::string(1, c);
  return "\\fB" + out + "\\fR";
}

std::string italic(std::string_view text) {
  return "\\fI" + esc(text) + "\\fR";
}

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// The value's name as -h shows it, except that choices are listed in the text below the
// option rather than in braces (a list too long for a line).
std::string metavar(const Option& o) {
  if (o.kind != ValueKind::Choice) return italic(cli::valueName(o));
  std::string name = o.long_name.substr(2);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return italic(name);
}

// "-d DEVICE, --device DEVICE" in man page fonts.
std::string invocation(const Option& o) {
  if (isPositional(o)) return italic(o.long_name);
  std::vector<std::string> forms;
  for (const auto& name : optionNames(o))
    forms.push_back(o.kind == ValueKind::Flag ? bold(name) : bold(name) + " " + metavar(o));
  return joined(forms, ", ");
}

std::string rangeText(const cli::Range& r) {
  std::string text = "From " + esc(std::to_string(r.min)) + " to " + esc(std::to_string(r.max));
  if (r.unset) text += "; " + esc(std::to_string(*r.unset)) + " means not given";
  return text + ".";
}

// The rates, each once: "One of 9600, 19200, ... 921600."
std::string valuesText(const std::vector<int64_t>& values) {
  std::vector<std::string> names;
  for (int64_t v : values) names.push_back(esc(std::to_string(v)));
  return "One of " + joined(names, ", ") + "; any other is refused.";
}

std::string details(const Option& o) {
  std::string text = esc(sentence(o.manual_help.empty() ? o.help : o.manual_help));
  if (o.required) text += " Required.";
  if (!o.values.empty()) text += " " + valuesText(o.values);
  if (o.kind == ValueKind::Choice) {
    std::vector<std::string> names;
    for (const auto& c : o.choices) names.push_back(bold(c));
    text += " One of " + joined(names, ", ") + ", exactly as written.";
  }
  if (o.range) text += " " + rangeText(*o.range);
  if (o.kind == ValueKind::Path) text += " A relative name is taken from the current directory.";
  if (o.kind == ValueKind::OptionalBool)
    text +=
        " Alone it means on; with a value, any non-empty text means on and an empty value "
        "means off.";
  if (o.long_name == "--device" && o.kind == ValueKind::Text) text += " See PORT NAMES.";
  if (o.default_value && !o.required) text += " Default: " + literal(*o.default_value) + ".";
  return text;
}

std::string synopsisPart(const Option& o) {
  if (isPositional(o)) return o.required ? italic(o.long_name) : "[" + italic(o.long_name) + "]";
  if (o.kind == ValueKind::Flag) return "[" + bold(o.long_name) + "]";
  const std::string part = bold(optionNames(o).front()) + " " + metavar(o);
  return o.required ? part : "[" + part + "]";
}

// What a command's help sentence cannot say about how it ends.
std::string commandNote(const std::string& name) {
  if (name == "radiotest")
    return "In MODEM mode the receive loop begins once the test string is sent, about half a "
           "second after the second \"Openning port\" line: from then on Ctrl+C ends the loop, "
           "restarts "
           "the board into ASH, closes the port and ends with status 0, whether or not a frame "
           "was reported. Ctrl+C before that, while the test is set up, ends the tool at once "
           "with status 130 and leaves the board in modem mode: run modem_exit before the next "
           "command.\n";
  if (name == "radio_power")
    return "Both steps run when both values are given, and the port is closed; when a step "
           "shows FAIL (the board did not accept that value) the run then ends with status "
           "255. With neither value it prints RADIO POWER with NOT and ends with 0.\n";
  return "";
}

// The options a command accepts that its -h text leaves out, since that text stays as it was.
std::string unlistedOptions(const cli::Command& cmd) {
  std::vector<std::string> names;
  for (const auto& o : cmd.options)
    if (o.hidden) names.push_back(bold(o.long_name));
  if (names.empty()) return "";
  return "Also: " + joined(names, ", ") + " (accepted, but not listed by " + bold("-h") + ").\n";
}

std::string commandSection(const cli::Command& cmd) {
  std::string out = ".SS " + cmd.name + "\n" + esc(sentence(cmd.help)) + "\n" +
                    esc(commandNote(cmd.name)) + unlistedOptions(cmd) + ".PP\n";
  std::vector<std::string> parts = {bold("qvo_zigbee " + cmd.name)};
  for (const auto& o : cmd.options)
    if (!isPositional(o)) parts.push_back(synopsisPart(o));
  for (const auto& o : cmd.options)
    if (isPositional(o)) parts.push_back(synopsisPart(o));
  out += joined(parts, " ") + "\n";
  for (const auto& o : cmd.options) out += ".TP\n" + invocation(o) + "\n" + details(o) + "\n";
  return out;
}

std::string flagEntry(const cli::Flag& f) {
  return ".TP\n" + bold(f.short_name) + ", " + bold(f.long_name) + "\n" + esc(sentence(f.help)) +
         "\n";
}

std::string commandNames() {
  std::vector<std::string> names;
  for (const auto& cmd : cli::commandTable()) names.push_back(bold(cmd.name));
  return joined(names, ", ");
}

constexpr const char* kPortNames = R"(.SH "PORT NAMES"
The text given with \fB\-d\fR names a serial line:
.TP
\fB/dev/ttyUSB0\fR, \fBCOM3\fR
A device of this machine.
.TP
\fBvidpid:0x10C4EA60\fR
The USB device with vendor id 0x10C4 and product id 0xEA60 (vendor id in the upper 16 bits).
Decimal, \fB0x\fR, \fB0o\fR and \fB0b\fR forms are accepted.
.TP
\fBuuid:0123ABCD\fR
The USB device with this serial number; case does not matter and a leading \fB0x\fR is dropped.
.TP
\fBpath:1\-3.2\fR
The port on this physical USB socket (bus 1, hub port 3, its port 2, as Linux names it;
\fBpath:1\-3.2:1.1\fR for one interface of a two\-port adapter; on Windows the location path),
whatever its serial number.
.TP
\fBboard:1122334455667788\-000042\fR
The port whose board answers with this board serial, as \fBlist \-\-identify\fR prints it, or
its sequence alone (\fBboard:42\fR) when no other board has it; every port is probed.
.TP
\fB...#1\fR, \fB...#\-1\fR
With several matches, sorted by device name, the one at this index (0 first, \-1 the last).
The default is \fB#0\fR.
On a device path the index is read and ignored: \fB/dev/pts/3#5\fR is \fB/dev/pts/3\fR.
\fBqvo_zigbee list\fR prints the ports in this order with the alias of each.
\fBpath:\fR and \fBboard:\fR take no index: they name one port, and none or several is a
failure whose log record says what was found.
.TP
\fIdevice\fR\fB@\fR\fIhost\fR\fB:\fR\fIport\fR[\fB/\fR\fItoken\fR]
The line \fIdevice\fR of another machine, reached through \fBqvo_serial_service\fR at
ws://\fIhost\fR:\fIport\fR; aliases resolve against that machine's list.
.PP
An alias that matches no port makes the command fail with "Connect port fail".
)";

constexpr const char* kEnvironment = R"(.SH ENVIRONMENT
.TP
.B QVO_EXTRA_PORTS
Device paths, separated by ":" (";" on Windows), added to every listing of this machine's
ports: \fBlist\fR, \fBlist \-\-identify\fR and the aliases. For lines made with socat or
ser2net, and for \fBpomelo_sim\fR; pseudo\-terminals are otherwise never listed or probed.
A path that is not there, or is no character device, is left out with a WARNING record.
)";

constexpr const char* kExitStatus = R"(.SH "EXIT STATUS"
.TP
.B 0
The command ran to its end; the banner, the version or a help text was printed.
\fBdoctor\fR: no check failed; \fBfleet\fR: every board passed; \fBradiotest \-m MODEM\fR:
ended with Ctrl+C in its receive loop (from the moment the test string is sent).
.TP
.B 255
A failure the tool detected (the tool ends with \-1): log set\-up, opening or resetting the
link, a board command, a file, the transfer, the hand\-over, the 30 s reconnect, a version that
did not rise, closing the port, a remote listing that did not come, a \fBradio_power\fR step
that shows FAIL (the run ends so after closing the port), Ctrl+C during "Writing data".
\fBdoctor\fR ends so only when its log cannot be set up; \fBfleet\fR never does.
The last record of the log is one ERROR record with the cause and the likely fix (see LOGGING).
.TP
.B 1
\fBdoctor\fR: at least one check failed. \fBfleet\fR: a board did not pass.
.TP
.B 2
Usage error: unknown command or option, missing required option or argument, a value that is
not a decimal integer, outside its choices or its range, or an option without its value;
for \fBfleet\fR also a bad job file, or a \fB\-\-dry\-run\fR that found a problem.
The usage line and a message naming the argument go to standard error; no port is touched.
.TP
.B 130
Ctrl+C (SIGINT), anywhere but the two places above that catch it.
.TP
.B 128 + \fIN\fR
The tool caught signal \fIN\fR and let its line go: 129 SIGHUP, 141 SIGPIPE, 143 SIGTERM.
)";

constexpr const char* kExamples = R"(.SH EXAMPLES
.nf
qvo_zigbee list
qvo_zigbee list \-\-identify
qvo_zigbee info \-d board:000042
qvo_zigbee doctor \-d /dev/ttyUSB0
qvo_zigbee info \-d /dev/ttyUSB0
qvo_zigbee info \-d /dev/serial/by\-id/usb\-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001\-if00\-port0
qvo_zigbee info \-d "vidpid:0x10C4EA60#1"
qvo_zigbee update app.bin \-d /dev/ttyUSB0 \-b 460800 \-dbg INFO \-dbgo /tmp/qvo.log
qvo_zigbee radiotest \-d /dev/ttyUSB0 \-m CARRIER \-c 15
qvo_zigbee list \-d @boardhost:8765/K7f2Qx9mVb
qvo_zigbee info \-d /dev/ttyUSB0@boardhost:8765/K7f2Qx9mVb
.fi
)";

constexpr const char* kLogging = R"(.SH LOGGING
Standard output carries only the step lines and reports.
The causes of failures go to the log: standard error, or the file given with \fB\-dbgo\fR
(appended).
The format of \fB\-dbgf\fR is a Python\-logging\-style pattern with \fB%(\fR\fIname\fR\fB)s\fR
placeholders: levelname, levelno, asctime, msecs, created, relativeCreated, message, process,
thread, processName, threadName, name; \fB%%\fR is a percent sign.
.PP
At the default level ERROR, a run that fails ends its log with one ERROR record: what failed,
naming the device or the file and the system's or the service's reason, and after
". Hint: " the likely fix.
With \fB\-\-json\fR the result event carries the same two texts.
CRITICAL records above it come from the protocol layers and name the step that failed; a
refused image or a radio power value the board did not accept has none.
Some successful runs log a CRITICAL record too, where the board restarts instead of answering:
a successful \fBupdate\fR or \fBse\fR logs the hand\-over's reply, such as
"FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x0000000F ezsp: 0x000F000B";
\fBupdate\fR, \fBse\fR and \fBmodem_exit\fR log "Reset protocol fail" for each attempt to reach
the restarting board that went unanswered (a board that takes more than 2 s to restart, or,
for \fBmodem_exit\fR, the attempt before the board left modem mode).
Judge a run by its exit status, not by an empty log.
)";

}  // namespace

std::string manPage() {
  std::string out = ".\\\" Generated from the option tables of qvo_zigbee; do not edit.\n";
  out +=
      ".TH QVO_ZIGBEE 1 \"\" \"qvo_zigbee " + std::string(kVersionText) + "\" \"User Commands\"\n";
  // Option names and values must not be hyphenated or stretched.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\nqvo_zigbee \\- " + esc(cli::kDescription) +
         ", the service tool of the Pomelo Zigbee board\n";
  out += ".SH SYNOPSIS\n.B qvo_zigbee\n.br\n.B qvo_zigbee\n[" + bold("-h") + "] [" + bold("-V") +
         "]\n.br\n.B qvo_zigbee\n.I command\n[\\fIoptions\\fR]\n";
  out +=
      ".SH DESCRIPTION\n"
      "\\fBqvo_zigbee\\fR talks to the Pomelo board, an EFR32\\-based Zigbee network "
      "co\\-processor, over a serial line with the ASH link protocol and EZSP, and performs "
      "one operation per run.\n"
      "It prints step lines on standard output, writes the causes of failures to a log and "
      "ends with an exit status that scripts can test.\n"
      ".PP\n"
      "Without a command it prints one line with the platform and the version, for example "
      "\"*** Platform: Linux Version: 00.00.00.04 ***\", and touches no port.\n"
      ".PP\n"
      "The command comes first; its options follow in any order.\n"
      "Short and long forms are the same option.\n"
      "A value follows its option as the next word or after \"=\" in the same word; use the "
      "\"=\" form for a value that begins with \"\\-\", and \\fB\\-\\-\\fR before a file name "
      "that begins with \"\\-\".\n"
      "Integer values are decimal with an optional sign; choice values must match exactly.\n"
      ".PP\n"
      "Commands: " +
      commandNames() + ".\n";
  out += ".SH OPTIONS\n" + flagEntry(cli::kHelpFlag) + flagEntry(cli::kVersionFlag);
  out += ".SH COMMANDS\n";
  for (const auto& cmd : cli::commandTable()) out += commandSection(cmd);
  out += kPortNames;
  out += kEnvironment;
  out += kLogging;
  out += kExitStatus;
  out += kExamples;
  out +=
      ".SH \"SEE ALSO\"\n\\fBpomelo_sim\\fR(1), \\fBpkqvo_pack\\fR(1), "
      "\\fBqvo_serial_service\\fR(1)\n";
  return out;
}

}  // namespace qvo::docs
