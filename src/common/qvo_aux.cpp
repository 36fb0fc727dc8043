#include "common/qvo_aux.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo {

namespace {
constexpr const char* kDots = "..............................";
constexpr int kBarWidth = 50;
}  // namespace

Console::Console(std::ostream* out) : out_(out) {}

std::ostream& Console::out() { return out_ ? *out_ : std::cout; }

void Console::print(std::string_view text) {
  if (global_cli_on) out() << text;
}

void Console::printStatus(const std::string& text, double prc, bool force_close) {
  if (!global_stat.empty() && force_close) {
    finallizeStatus("OK");
    global_stat.clear();
  }
  global_stat = text;
  if (global_progress_handler) global_progress_handler(text, prc);
  if (prc == kNoProgress) {
    if (global_cli_on) {
      out().flush();
      out() << strfmt("\r%-40s %s", text.c_str(), kDots);
      out().flush();
    }
    log::info(strfmt("Status: %s", text.c_str()));
    return;
  }
  const int n = static_cast<int>(std::floor(prc / 2));
  if (global_cli_on) {
    const std::string bar = std::string(std::max(n, 0), '=') + ">" +
                            std::string(std::max(kBarWidth - 1 - n, 0), ' ');
    out() << strfmt("\r%-40s [%s] (%d%%)", text.c_str(), bar.c_str(), static_cast<int>(prc));
    out().flush();
  }
  if (prc == 0) {
    log::info(strfmt("Status: %s Started", text.c_str()));
  } else if (prc == 100) {
    log::info(strfmt("Status: %s Finished", text.c_str()));
  }
}

void Console::finallizeStepStatus(const std::string& text, const std::string& stat_text) {
  global_stat.clear();
  if (!global_cli_on) return;
  out() << strfmt("\r%-40s %s", text.c_str(), kDots);
  out().flush();
  out() << strfmt("%30s\n", stat_text.c_str());
  out().flush();
}

void Console::finallizeStatus(const std::string& stat) {
  const std::string text = global_stat;  // finallizeStepStatus clears global_stat
  finallizeStepStatus(text, stat);
}

void Console::initStepStatus(const std::string& text) { printStatus(text, 0, true); }

void Console::printCurrStatusProgress(double prc) { printStatus(global_stat, prc); }

void Console::printNL() {
  if (global_cli_on) out() << "\n";
}

void Console::printOpCode(const std::string& text) {
  if (global_cli_on) out() << strfmt("%30s\n", text.c_str());
}

void Console::printInfo(const std::string& text) {
  if (global_cli_on) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out() << "          " << line << "\n";
  }
  log::info(text);
}

void Console::printError(const std::string& text) {
  if (!global_stat.empty()) {
    finallizeStatus("FAILED");
    global_stat.clear();
  }
  const std::string line = strfmt("%2d\t %s", global_error_count, text.c_str());
  if (global_cli_on) out() << "\nError " << line << "\n";
  global_errors.push_back(line);
  log::error(line);
  ++global_error_count;
}

Console& console() {
  static Console instance;
  return instance;
}

std::string splitHexBuff(std::optional<ByteSpan> buff, int format_row,
                         const std::string& column_shift, bool no_ss) {
  if (!buff) return "NONE";
  const size_t row = format_row > 0 ? static_cast<size_t>(format_row) : 1;
  const size_t rows = buff->size() / row;
  const size_t rest = buff->size() % row;
  std::string out;
  out.reserve(buff->size() * 3 + (rows + 1) * (column_shift.size() + 1));
  if (rows > 0 && !no_ss) out += "\n" + column_shift;
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto put = [&](uint8_t b) {
    out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  };
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < row; ++i) put((*buff)[r * row + i]);
    if (r + 1 < rows || rest != 0) out += "\n" + column_shift;
  }
  for (size_t i = rows * row; i < buff->size(); ++i) put((*buff)[i]);
  return out;
}

void printBuffHex(const std::string& name, ByteSpan buff) {
  if (!log::isEnabledFor(log::DEBUG)) return;
  log::debug(name + splitHexBuff(buff));
}

void qvoProcessException(const std::string& label, const std::string& trace) {
  log::error(strfmt("***Exception %s:%s", label.c_str(), trace.c_str()));
}

uint8_t Checksum(ByteSpan data) {
  uint8_t sum = 0xFF;
  for (uint8_t b : data) sum ^= b;
  return sum;
}

uint16_t calcSigmaCRC16(uint16_t start, ByteSpan data, size_t offset, size_t count) {
  uint16_t crc = start;
  for (size_t i = 0; i < count; ++i) {
    const size_t pos = offset + i;
    const uint8_t byte = pos < data.size() ? data[pos] : 0xFF;
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ CRC_POLY) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

std::optional<int> freqAdvCode(std::string_view name) {
  for (const auto& e : FREQ_ADV)
    if (name == e.name) return e.code;
  return std::nullopt;
}

}  // namespace qvo
