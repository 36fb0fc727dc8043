#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/console_sink.hpp"

namespace qvo {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// ---- Console status output -------------------------------------------------------------

// One console state: the open status line, the on/off switch, the progress callback and the
// errors printed so far. The command flows use `console()`; the board client owns another.
// What it shows goes to a sink: its own text sink on `out`, or without one the run's default
// sink (terminal text, plain progress or JSON events).
class Console {
 public:
  using ProgressHandler = std::function<void(const std::string& text, double prc)>;
  static constexpr double kNoProgress = 255;

  explicit Console(std::ostream* out = nullptr);  // nullptr: the default sink

  void printStatus(const std::string& text, double prc = kNoProgress, bool force_close = false);
  // `name` names the step where `text` is blank, for plain lines and JSON events.
  void finallizeStepStatus(const std::string& text, const std::string& stat_text,
                           const std::string& name = "");
  // The end of a step that the terminal's bar text shows by its status or bar line alone,
  // left as drawn; plain lines and JSON events record it as a step.
  void recordStep(const std::string& name, const std::string& stat_text);
  void finallizeStatus(const std::string& stat = "OK");
  void initStepStatus(const std::string& text);
  void printCurrStatusProgress(double prc);
  // printStatus with the percentage of `done` in `total`; the sink also gets the byte counts.
  void printProgress(const std::string& text, uint64_t done, uint64_t total);
  void cli_Enable(bool on) { global_cli_on = on; }
  void cli_setGlobalStatusHandler(ProgressHandler handler) {
    global_progress_handler = std::move(handler);
  }
  void printNL();
  void printOpCode(const std::string& text);
  void printInfo(const std::string& text);
  void printError(const std::string& text);
  // Plain text to the console when output is on (report lines).
  void print(std::string_view text);
  // A report that scripts also get as the event `event` with `fields`; people get `text`.
  void printRecord(std::string_view event, const nlohmann::json& fields, std::string_view text);
  // The run's outcome, last of all; only a JSON sink shows it.
  void printResult(int status, const std::string& error = "", const std::string& hint = "");

  // A text sink of its own on `out`; nullptr returns to the default sink.
  void setStream(std::ostream* out);
  void setSink(std::shared_ptr<ConsoleSink> sink) { sink_ = std::move(sink); }

  std::string global_stat;
  bool global_cli_on = true;
  ProgressHandler global_progress_handler;
  int global_error_count = 0;
  std::vector<std::string> global_errors;

 private:
  void showProgress(const std::string& text, double prc, std::optional<ProgressBytes> bytes);
  ConsoleSink& sink();
  std::shared_ptr<ConsoleSink> sink_;  // nullptr: the default sink
};

// The command flows' console.
Console& console();

// Hex dump: " %02X" per byte, rows of `format_row`, see the log section of docs/commands.md.
std::string splitHexBuff(std::optional<ByteSpan> buff, int format_row = 32,
                         const std::string& column_shift = "", bool no_ss = false);
// Logs `name` and the hex dump at debug level; the dump is only built when debug is on.
void printBuffHex(const std::string& name, ByteSpan buff);

// ---- Exceptions ---------------------------------------------------------------------------

class QVOIOException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs "***Exception <label>:<trace>" at error level.
void qvoProcessException(const std::string& label, const std::string& trace);

// ---- Serial API checksums -----------------------------------------------------------------

// 0xFF XORed with every byte.
uint8_t Checksum(ByteSpan data);

inline constexpr uint16_t CRC_POLY = 0x1021;
// CRC-16, polynomial 0x1021, MSB first, from `start`, over `count` bytes from `offset`;
// a position past the end counts as 0xFF.
uint16_t calcSigmaCRC16(uint16_t start, ByteSpan data, size_t offset, size_t count);

// ---- Radio configurations -----------------------------------------------------------------

inline constexpr int FREQ_ADV_ZIGBEE = 245;
inline constexpr int FREQ_ADV_2P4GHZ_ANTDIV_COEX = 246;
inline constexpr int FREQ_ADV_2P4GHZ_COEX = 247;
inline constexpr int FREQ_ADV_2P4GHZ_ANTDIV = 248;
inline constexpr int FREQ_ADV_2P4GHZ = 249;
inline constexpr int FREQ_ADV_BLE_CODED_500KBPS = 250;
inline constexpr int FREQ_ADV_BLE_CODED_125KBPS = 251;
inline constexpr int FREQ_ADV_BLE_2MBPS = 252;
inline constexpr int FREQ_ADV_BLE_1MBPS = 253;
inline constexpr const char* FREQ_ADV_ZIGBEE_STR = "ZIGBEE";
inline constexpr const char* FREQ_ADV_2P4GHZ_ANTDIV_COEX_STR = "2P4GHZ_ANTDIV_COEX";
inline constexpr const char* FREQ_ADV_2P4GHZ_COEX_STR = "2P4GHZ_COEX";
inline constexpr const char* FREQ_ADV_2P4GHZ_ANTDIV_STR = "2P4GHZ_ANTDIV";
inline constexpr const char* FREQ_ADV_2P4GHZ_STR = "2P4GHZ";
inline constexpr const char* FREQ_ADV_BLE_CODED_500KBPS_STR = "BLE_CODED_500KBPS";
inline constexpr const char* FREQ_ADV_BLE_CODED_125KBPS_STR = "BLE_CODED_125KBPS";
inline constexpr const char* FREQ_ADV_BLE_2MBPS_STR = "BLE_2MBPS";
inline constexpr const char* FREQ_ADV_BLE_1MBPS_STR = "BLE_1MBPS";

struct FreqAdvEntry {
  const char* name;
  int code;
};
// In command-line choice order.
inline constexpr FreqAdvEntry FREQ_ADV[] = {
    {FREQ_ADV_ZIGBEE_STR, FREQ_ADV_ZIGBEE},
    {FREQ_ADV_2P4GHZ_ANTDIV_COEX_STR, FREQ_ADV_2P4GHZ_ANTDIV_COEX},
    {FREQ_ADV_2P4GHZ_COEX_STR, FREQ_ADV_2P4GHZ_COEX},
    {FREQ_ADV_2P4GHZ_ANTDIV_STR, FREQ_ADV_2P4GHZ_ANTDIV},
    {FREQ_ADV_2P4GHZ_STR, FREQ_ADV_2P4GHZ},
    {FREQ_ADV_BLE_CODED_500KBPS_STR, FREQ_ADV_BLE_CODED_500KBPS},
    {FREQ_ADV_BLE_CODED_125KBPS_STR, FREQ_ADV_BLE_CODED_125KBPS},
    {FREQ_ADV_BLE_2MBPS_STR, FREQ_ADV_BLE_2MBPS},
    {FREQ_ADV_BLE_1MBPS_STR, FREQ_ADV_BLE_1MBPS},
};
std::optional<int> freqAdvCode(std::string_view name);

// ---- Locked buffers shared with a remote port's background thread -----------------------

template <typename T>
struct LockedBuffer {
  std::deque<T> items;
  std::mutex lock;
  // Notified after every push, so a waiting reader wakes at once instead of at its next poll.
  std::condition_variable grown;
};

// Each operation holds the buffer's lock for its own duration only. The Sync variants run on
// the caller's thread, the Async variants on the background thread; both behave alike apart
// from qvoSyncPopFromBuff, which waits.
template <typename T>
void qvoPushToBuff(LockedBuffer<T>& b, std::span<const T> items) {
  {
    std::lock_guard g(b.lock);
    b.items.insert(b.items.end(), items.begin(), items.end());
  }
  b.grown.notify_all();
}
template <typename T>
size_t qvoBuffSize(LockedBuffer<T>& b) {
  std::lock_guard g(b.lock);
  return b.items.size();
}
template <typename T>
void qvoClearBuff(LockedBuffer<T>& b) {
  std::lock_guard g(b.lock);
  b.items.clear();
}
// Removes the first `count` items; the caller holds the lock and has checked the size.
template <typename T>
std::vector<T> qvoTakeFront(std::deque<T>& items, size_t count) {
  const auto end = items.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<T> out(std::make_move_iterator(items.begin()), std::make_move_iterator(end));
  items.erase(items.begin(), end);
  return out;
}
template <typename T>
std::optional<std::vector<T>> qvoAsyncPopFromBuff(LockedBuffer<T>& b, size_t count = 1) {
  std::lock_guard g(b.lock);
  if (b.items.size() < count) return std::nullopt;
  return qvoTakeFront(b.items, count);
}
template <typename T>
void qvoSyncPushToBuff(LockedBuffer<T>& b, std::span<const T> items) {
  qvoPushToBuff(b, items);
}
template <typename T>
void qvoAsyncPushToBuff(LockedBuffer<T>& b, std::span<const T> items) {
  qvoPushToBuff(b, items);
}
// One item moved in: parsed replies are trees that are costly, and recursive, to copy.
template <typename T>
void qvoAsyncPushToBuff(LockedBuffer<T>& b, T&& item) {
  {
    std::lock_guard g(b.lock);
    b.items.push_back(std::move(item));
  }
  b.grown.notify_all();
}
template <typename T>
size_t qvoSyncBuffSize(LockedBuffer<T>& b) {
  return qvoBuffSize(b);
}
template <typename T>
size_t qvoAsyncBuffSize(LockedBuffer<T>& b) {
  return qvoBuffSize(b);
}
template <typename T>
void qvoSyncClearBuff(LockedBuffer<T>& b) {
  qvoClearBuff(b);
}
template <typename T>
void qvoAsyncClearBuff(LockedBuffer<T>& b) {
  qvoClearBuff(b);
}

// Takes `count` items once the buffer holds them, or nothing once `timeout_s` has passed; the
// size is tested at least once, also with a timeout of 0. On the system clock it sleeps on the
// buffer's condition variable (a push wakes it); on any other clock, such as a test's fake one,
// it polls every 10 ms through that clock.
template <typename T>
std::optional<std::vector<T>> qvoSyncPopFromBuff(LockedBuffer<T>& b, size_t count = 1,
                                                 double timeout_s = 2.0,
                                                 TimeSource& time = systemTime()) {
  if (&time == &systemTime()) {
    const TimePoint deadline = Clock::now() + seconds(timeout_s);
    std::unique_lock g(b.lock);
    b.grown.wait_until(g, deadline, [&] { return b.items.size() >= count; });
    if (b.items.size() < count) return std::nullopt;
    return qvoTakeFront(b.items, count);
  }
  const TimePoint deadline = time.now() + seconds(timeout_s);
  for (;;) {
    if (auto got = qvoAsyncPopFromBuff(b, count)) return got;
    if (time.now() >= deadline) return std::nullopt;
    time.sleep(std::chrono::milliseconds(10));
  }
}

}  // namespace qvo
