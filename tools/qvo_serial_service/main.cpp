// qvo_serial_service: offers this machine's serial lines to qvo_zigbee on other machines.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "serial_service.hpp"
#include "token_file.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: qvo_serial_service [OPTIONS]\n"
    "\n"
    "Offers this machine's serial lines over WebSocket to qvo_zigbee (-d "
    "DEVICE@HOST:PORT[/TOKEN]).\n"
    "\n"
    "  --listen ADDRESS       address to listen on (default 127.0.0.1, this machine only)\n"
    "  --port PORT            TCP port (default 8765; 0 picks a free one)\n"
    "  --token TOKEN          accept only clients that connect to the path /TOKEN\n"
    "  --token-file FILE      the same, with the token read from the file's first line\n"
    "  --allow-pty            serve pseudo-terminals too (the board simulator); by default only\n"
    "                         the serial lines of the port listing (QVO_EXTRA_PORTS included)\n"
    "                         are served\n"
    "  --debug LEVEL          log level: CRITICAL, ERROR, WARNING, INFO (default), DEBUG\n"
    "  --debug_filename FILE  append the log to FILE instead of standard error\n";

struct Args {
  // Holds the options as given; the token file is only named here, and main reads it into the
  // service's token later.
  qvo::service::ServiceOptions service;
  std::optional<std::string> token_file;
  int level = qvo::log::INFO;
  std::optional<std::string> log_file;
};

// Ends the process with status 2, so code after a call may rely on the condition it checked.
[[noreturn]] void usageError(const std::string& why) {
  std::cerr << kUsage << "\nqvo_serial_service: error: " << why << "\n";
  std::exit(2);
}

// Takes decimal digits only, so a sign or a space gives no port. Leading zeros pass: "00080" is
// 80.
std::optional<uint16_t> parsePort(const std::string& text) {
  // Five digits reach at most 99999, so the sum below cannot overflow; "70000" gets through the
  // loop and is refused by the range check after it.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// A token goes into a URL path unchanged: letters, digits and "-._~" only.
bool validToken(const std::string& token) {
  if (token.empty()) return false;
  // Unsigned, because std::isalnum is undefined for the negative values a plain char may hold.
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  return true;
}

// Walks the words once, left to right. Options without a value are handled first; every other one
// takes the next word as its value, and a repeated option keeps the last value given.
Args parseArgs(int argc, char** argv) {
  Args a;
  std::vector<std::string> words(argv + 1, argv + argc);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-h" || w == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (w == "--allow-pty") {
      a.service.allow_pty = true;
      continue;
    }
    // Also catches an unknown word in last place, hence the two-part message; an unknown word with
    // another after it ends in the last branch below.
    if (i + 1 >= words.size()) usageError("unrecognised argument or missing value: " + w);
    const std::string& v = words[++i];
    if (w == "--listen") {
      a.service.listen_address = v;
    } else if (w == "--port") {
      auto p = parsePort(v);
      if (!p) usageError("--port needs a number from 0 to 65535");
      a.service.port = *p;
    } else if (w == "--token") {
      a.service.token = v;
    } else if (w == "--token-file") {
      a.token_file = v;
    } else if (w == "--debug") {
      auto level = qvo::log::levelFromName(v);
      if (!level) usageError("unknown log level: " + v);
      a.level = *level;
    } else if (w == "--debug_filename") {
      a.log_file = v;
    } else {
      usageError("unrecognised argument: " + w);
    }
  }
  // Checked after the loop, so the order of the two options does not matter.
  if (a.service.token && a.token_file) usageError("give --token or --token-file, not both");
  return a;
}

bool loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parseArgs(argc, argv);
  // Comes before the token check below, so that a token from a file meets the same character rule
  // as one from the command line.
  if (a.token_file) {
    const qvo::service::TokenRead read = qvo::service::readTokenFile(*a.token_file);
    if (!read.token) usageError("cannot read a token from " + *a.token_file + ": " + read.cause);
    a.service.token = read.token;
  }
  if (a.service.token && !validToken(*a.service.token))
    usageError("a token may hold only letters, digits and - . _ ~");
  // Status 1 tells a log file that cannot be opened from a usage error, which ends with 2.
  if (!qvo::log::configure(a.level, a.log_file, qvo::log::kDefaultFormat)) {
    std::cerr << "qvo_serial_service: cannot open the log file\n";
    return 1;
  }
  if (!a.service.token && !loopback(a.service.listen_address))
    std::cerr << "qvo_serial_service: WARNING: listening on " << a.service.listen_address
              << " without a token: anyone who reaches this port can drive the serial lines\n";
  // Scripts read the port as the line's last word, so the token note goes to standard error.
  return qvo::service::runService(a.service, [&](uint16_t port) {
    if (a.service.token)
      std::cerr << "qvo_serial_service: a token is required: clients name it as the path, -d "
                   "DEVICE@HOST:PORT/TOKEN\n";
    // Prints the port passed in, not the option, which stays 0 when a free port was asked for.
    // std::endl flushes, so a script reading through a pipe gets the line at once.
    std::cout << "listening on " << a.service.listen_address << " port " << port << std::endl;
  });
}
