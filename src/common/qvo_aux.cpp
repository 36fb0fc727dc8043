/*
 * Routes console output to a sink and holds helpers for hex dumps, checksums and radio
 * configuration names. printStatus and printProgress meet in showProgress, which keeps the text in
 * global_stat as the open status line, calls the progress handler, then writes to the sink and the
 * log. finallizeStepStatus clears global_stat, and printError closes a line still open before its
 * own text. global_cli_on silences the sink alone; handler, log and error list carry on.
 */
#include "common/qvo_aux.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo {

Console::Console(std::ostream* out) {
  setStream(out);
}

// Also drops a sink given through setSink, since both share sink_.
void Console::setStream(std::ostream* out) {
  sink_ = out ? std::make_shared<TextSink>(out) : nullptr;
}

ConsoleSink& Console::sink() {
  return sink_ ? *sink_ : defaultConsoleSink();
}

void Console::print(std::string_view text) {
  if (global_cli_on) sink().text(text);
}

void Console::printRecord(std::string_view event, const nlohmann::json& fields,
                          std::string_view text) {
  if (global_cli_on) sink().record(event, fields, text);
}

void Console::printResult(int status, const std::string& error, const std::string& hint) {
  if (global_cli_on) sink().result(status, error, hint);
}

// With force_close, a line still open is ended as "OK" before the new text replaces it; without
// it, the new text simply takes over global_stat.
void Console::printStatus(const std::string& text, double prc, bool force_close) {
  if (!global_stat.empty() && force_close) {
    finallizeStatus("OK");
    global_stat.clear();
  }
  showProgress(text, prc, std::nullopt);
}

void Console::printProgress(const std::string& text, uint64_t done, uint64_t total) {
  // An empty transfer counts as complete, which also avoids dividing by zero; 50 of 200 gives 25.
  const double prc = total ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 100;
  showProgress(text, prc, ProgressBytes{done, total});
}

void Console::showProgress(const std::string& text, double prc,
                           std::optional<ProgressBytes> bytes) {
  global_stat = text;
  if (global_progress_handler) global_progress_handler(text, prc);
  // kNoProgress (255) marks a status without a percentage, so it must be caught before the value
  // is treated as one. The handler above has already received the raw 255.
  if (prc == kNoProgress) {
    if (global_cli_on) sink().status(text);
    log::info(strfmt("Status: %s", text.c_str()));
    return;
  }
  if (global_cli_on) sink().progress(text, prc, bytes);
  // Exact comparison keeps the log to the two ends: 0 logs "Started", 100 logs "Finished", and
  // 99.9 logs nothing.
  if (prc == 0) {
    log::info(strfmt("Status: %s Started", text.c_str()));
  } else if (prc == 100) {
    log::info(strfmt("Status: %s Finished", text.c_str()));
  }
}

void Console::finallizeStepStatus(const std::string& text, const std::string& stat_text,
                                  const std::string& name) {
  global_stat.clear();
  if (global_cli_on) sink().step(text, stat_text, name);
}

void Console::recordStep(const std::string& name, const std::string& stat_text) {
  if (global_cli_on) sink().unshownStep(name, stat_text);
}

void Console::finallizeStatus(const std::string& stat) {
  const std::string text = global_stat;  // finallizeStepStatus clears global_stat
  finallizeStepStatus(text, stat);
}

void Console::initStepStatus(const std::string& text) { printStatus(text, 0, true); }

void Console::printCurrStatusProgress(double prc) { printStatus(global_stat, prc); }

void Console::printNL() {
  print("\n");
}

void Console::printOpCode(const std::string& text) {
  print(strfmt("%30s\n", text.c_str()));
}

void Console::printInfo(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) print("          " + line + "\n");
  log::info(text);
}

void Console::printError(const std::string& text) {
  // An open status line is closed as "FAILED" first, so the error does not land inside it.
  if (!global_stat.empty()) {
    finallizeStatus("FAILED");
    global_stat.clear();
  }
  // Uses the count before it is incremented, so the first error is numbered 0.
  const std::string line = strfmt("%2d\t %s", global_error_count, text.c_str());
  print("\nError " + line + "\n");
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
  // A row length of zero or less becomes 1, which keeps the division below valid.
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
    // Breaks the line only if more bytes follow: 40 bytes in rows of 32 give one full row, a
    // break, then 8 bytes. A buffer shorter than one row gets no break at all.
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

// Empty data gives 0xFF; the bytes 0x01, 0x02 give 0xFC.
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
    // The byte enters at the top of the register because bits are shifted out from the top. From
    // start 0, byte 0x01 gives 0x0100, seven shifts make 0x8000, and the eighth drops the top bit
    // and leaves 0x1021.
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ CRC_POLY) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

std::optional<int> freqAdvCode(std::string_view name) {
  // Compares contents exactly, including case.
  for (const auto& e : FREQ_ADV)
    if (name == e.name) return e.code;
  return std::nullopt;
}

}  // namespace qvo
