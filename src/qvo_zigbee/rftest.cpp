// rftest: a production verdict on a board's radio. A known-good golden board hears the board
// under test send, and the other way round, channel by channel, both in the modem mode of the
// radio test; the counts are judged against PER and RSSI limits.
#include "qvo_zigbee/rftest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/radio.hpp"
#include "qvo_zigbee/rf_count.hpp"
#include "zigbee/ash_v2.hpp"
#include "zigbee/sapi_table.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace rf {

std::optional<std::vector<uint8_t>> parseChannelList(const std::string& text) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (word.empty() || word.size() > 3 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const int channel = std::stoi(word);
    if (channel > 255 || std::find(out.begin(), out.end(), channel) != out.end())
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(channel));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> channelListProblem(const std::string& text) {
  if (parseChannelList(text)) return std::nullopt;
  return "'" + text + "' is not a list of channels 0 to 255, each once, such as 11,18,26";
}

std::optional<double> parsePercent(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(v >= 0.0 && v <= 100.0)) return std::nullopt;
  return v;
}

std::optional<std::string> percentProblem(const std::string& text) {
  if (parsePercent(text)) return std::nullopt;
  return "'" + text + "' is not a percentage from 0 to 100";
}

}  // namespace rf

namespace {

constexpr double kModemUp_s = 10.0;           // a restarted board answers the frame link by then
constexpr double kBackToAsh_s = 30.0;         // as after an upgrade
constexpr double kBetweenPackets_s = 0.0002;  // what the receiver has heard so far
constexpr double kStragglers_s = 0.3;         // after the last packet, frames still on their way
constexpr int kSendAttempts = 3;
constexpr int kSoftResetAttempts = 3;
constexpr int kNotificationFuncId = 0x2A;
constexpr uint32_t kProbeTag = 0;  // no run's tag: what the probe sends counts for nobody

// A run that cannot reach a verdict: the reason ends it with -1.
struct NoVerdict {
  Diagnosis why;
};

enum class Direction { Tx, Rx };

const char* directionText(Direction d) {
  return d == Direction::Tx ? "board -> golden" : "golden -> board";
}

const char* directionName(Direction d) {
  return d == Direction::Tx ? "tx" : "rx";
}

struct RfBoard {
  const char* role;  // "the board under test" or "the golden"
  const char* short_role;
  std::string device;
  int power;
  std::unique_ptr<SerialAPICommand> link;
  bool owes_reset = false;  // put into modem mode by us and not yet seen back in ASH
  bool in_modem = false;    // and not yet sent the serial-API soft reset
};

struct Measured {
  uint8_t channel;
  Direction direction;
  rf::FrameCounter counter;
  std::vector<std::string> missed;
};

uint32_t runTag() {
  std::random_device rd;
  uint32_t tag = 0;
  while (tag == kProbeTag) tag = rd();
  return tag & ~1u;  // the rx direction takes tag + 1
}

Bytes writePayload(ByteSpan data) {
  Bytes payload = intToBytearrayMsbLsb(MODEM_STRING_ADDRESS, 3);
  const Bytes length = intToBytearrayMsbLsb(static_cast<int64_t>(data.size()), 2);
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

std::string rssiText(const std::optional<double>& v) {
  return v ? strfmt("%.1f", *v) : std::string("-");
}

std::string rssiText(const std::optional<int>& v) {
  return v ? strfmt("%d", *v) : std::string("-");
}

nlohmann::json optionalJson(const std::optional<int>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json optionalJson(const std::optional<double>& v) {
  return v ? nlohmann::json(std::round(*v * 10) / 10) : nlohmann::json(nullptr);
}

class RfRun {
 public:
  explicit RfRun(const Arguments& args)
      : args_(args),
        channels_(rf::parseChannelList(args.channels).value_or(std::vector<uint8_t>{})),
        limits_{rf::parsePercent(args.max_per).value_or(0), static_cast<int>(args.min_rssi),
                static_cast<int>(args.max_rssi)},
        tag_(runTag()),
        board_{"the board under test", "board", args.device, static_cast<int>(args.power), {}},
        golden_{"the golden", "golden", args.golden, static_cast<int>(args.golden_power), {}} {}

  // Every channel and direction; the verdict's status, or NoVerdict.
  int measure() {
    for (size_t i = 0; i < channels_.size(); ++i) {
      const bool restarted = i > 0;
      bothAtOnce([&](RfBoard& b) { enterModem(b, channels_[i], restarted); });
      waitModemUp(board_);
      waitModemUp(golden_);
      if (args_.direction != "rx") measureOne(channels_[i], Direction::Tx);
      if (args_.direction != "tx") measureOne(channels_[i], Direction::Rx);
      bothAtOnce([&](RfBoard& b) { leaveModem(b); });
    }
    return verdict();
  }

  // Both boards back in ASH, whatever ended the run. False when one did not come back.
  bool restoreBoards() {
    const bool board_owed = board_.owes_reset, golden_owed = golden_.owes_reset;
    bool board_back = true, golden_back = true;
    bothAtOnce([&](RfBoard& b) { (&b == &board_ ? board_back : golden_back) = restore(b); });
    if (board_owed) reportBack(board_, board_back);
    if (golden_owed) reportBack(golden_, golden_back);
    return board_back && golden_back;
  }

 private:
  // The two boards' ASH work (connect, radio test, soft reset, the 0.5 s of each disconnect, a
  // restart wait) side by side: the golden's on a thread of its own with a link stack of its
  // own. Steps print nothing there; an exception is passed on after both are done.
  template <typename Work>
  void bothAtOnce(const Work& work) {
    std::exception_ptr golden_error;
    std::optional<std::thread> golden;
    try {
      golden.emplace([&] {
        try {
          work(golden_);
        } catch (...) {
          golden_error = std::current_exception();
        }
      });
    } catch (const std::system_error& e) {
      log::warning(strfmt("no thread for the golden (%s): one board after the other", e.what()));
    }
    std::exception_ptr board_error;
    try {
      work(board_);
    } catch (...) {
      board_error = std::current_exception();
    }
    if (golden) {
      golden->join();
    } else {
      try {
        work(golden_);
      } catch (...) {
        golden_error = std::current_exception();
      }
    }
    if (board_error) std::rethrow_exception(board_error);
    if (golden_error) std::rethrow_exception(golden_error);
  }

  // A client with a link stack of its own, since the two boards may be reached at once.
  std::unique_ptr<ZigbeeClass> boardClient() const {
    return std::make_unique<ZigbeeClass>(static_cast<int>(args_.protocol_version),
                                         std::make_shared<AshClass>());
  }

  void reportBack(const RfBoard& b, bool back) {
    console().finallizeStepStatus(strfmt("Normal mode (%s)", b.short_role), back ? "OK" : "FAIL");
  }

  // ---- Modem mode ------------------------------------------------------------------------

  [[noreturn]] void noModemTest(const RfBoard& b) {
    throw NoVerdict{{strfmt("%s on %s: this board's firmware has no modem radio test", b.role,
                            b.device.c_str()),
                     "test its radio with firmware that has the modem radio test, or "
                     "with another method; no verdict was given"}};
  }

  void checkInterrupt() {
    if (interruptRequested())
      throw NoVerdict{{"the radio test was interrupted; no verdict",
                       "both boards were sent back to their normal mode"}};
  }

  // Over ASH: the radio test in MODEM mode on `channel`, then the soft reset that starts it.
  void enterModem(RfBoard& b, uint8_t channel, bool restarted) {
    checkInterrupt();
    const auto zb = boardClient();
    const int rate = static_cast<int>(args_.baudrate);
    const bool up = restarted ? reconnectRestarted(*zb, b) : zb->connect(b.device, rate);
    if (!up) {
      throw NoVerdict{{strfmt("%s on %s does not answer; no verdict", b.role, b.device.c_str()),
                       "check its power, its cable and -d/--golden"}};
    }
    const int region = freqAdvCode(args_.freq).value_or(0);
    if (!zb->radiotest(SerialAPIUtilities::RAIL_MODE_MODEM, region, channel, b.power, 0)) {
      zb->disconnect();
      noModemTest(b);
    }
    b.owes_reset = b.in_modem = true;
    zb->softReset();
    zb->disconnect();
    b.link = createSerialLink(b.device, rate);
    if (!b.link->port().Open())
      throw NoVerdict{{strfmt("%s on %s: the line did not open again for the modem mode", b.role,
                              b.device.c_str()),
                       "another program may have taken the line"}};
  }

  // The restarted board answers the frame link: a long-buffer write of a string that counts
  // for no run. A board that never does has no modem radio test.
  void waitModemUp(RfBoard& b) {
    const Bytes probe = writePayload(rf::testString(0, kProbeTag, 0));
    const TimePoint deadline = b.link->time().now() + seconds(kModemUp_s);
    while (b.link->time().now() < deadline) {
      checkInterrupt();
      const RecvRecord rec =
          b.link->sendCommandUnSz(SapiClass::FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, probe, false, true);
      if (!rec.empty() && rec[0] == 0) return;
    }
    checkInterrupt();
    noModemTest(b);
  }

  // The serial-API soft reset: the board restarts into ASH. Nothing more is sent over the link.
  void leaveModem(RfBoard& b) {
    if (!b.in_modem) return;
    if (!b.link) b.link = createSerialLink(b.device, static_cast<int>(args_.baudrate));
    if (b.link->port().isOpened() || b.link->port().Open()) {
      for (int i = 0; i < kSoftResetAttempts; ++i) {
        const RecvRecord rec =
            b.link->sendCommandUnSz(SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET, {});
        if (!rec.empty() && rec[0] == RECV_OK) break;
      }
      b.link->port().Close();
    }
    b.link.reset();
    b.in_modem = false;  // answered or not: the ASH handshake that follows tells
  }

  // Connects over ASH while the board restarts; the attempts it does not answer are expected,
  // so their records stay below the default level.
  bool reconnectRestarted(ZigbeeClass& zb, const RfBoard& b) {
    const log::ThreadRecordScope quiet(std::string(b.short_role) + ": ", log::INFO);
    return reconnectWithin(zb, b.device, static_cast<int>(args_.baudrate), kBackToAsh_s);
  }

  bool restore(RfBoard& b) {
    if (!b.owes_reset) return true;
    leaveModem(b);
    const auto zb = boardClient();
    const bool back = reconnectRestarted(*zb, b);
    if (back) zb->disconnect();
    b.owes_reset = !back;
    if (!back)
      log::critical(
          strfmt("%s on %s did not come back from the modem mode", b.role, b.device.c_str()));
    return back;
  }

  // ---- Counting --------------------------------------------------------------------------

  void measureOne(uint8_t channel, Direction direction) {
    RfBoard& sender = direction == Direction::Tx ? board_ : golden_;
    RfBoard& hearer = direction == Direction::Tx ? golden_ : board_;
    rf::FrameCounter counter(channel, direction == Direction::Tx ? tag_ : tag_ + 1);
    for (int64_t i = 0; i < args_.packets; ++i) {
      checkInterrupt();
      sendPacket(
          sender, counter,
          rf::testString(channel, tag_ + (direction == Direction::Rx), static_cast<uint16_t>(i)));
      takeHeard(hearer, counter, kBetweenPackets_s);
    }
    takeHeard(hearer, counter, kStragglers_s);
    Measured m{channel, direction, std::move(counter), {}};
    m.missed = rf::missedLimits(m.counter, limits_);
    report(m);
    results_.push_back(std::move(m));
  }

  // A packet counts as sent once the board has acknowledged its write; one the board did not
  // take is sent again (a board that heard it twice counts it once).
  void sendPacket(RfBoard& b, rf::FrameCounter& counter, const Bytes& string) {
    const Bytes payload = writePayload(string);
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
      const RecvRecord rec = b.link->sendCommandUnSz(SapiClass::FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER,
                                                     payload, false, true);
      if (!rec.empty() && rec[0] == 0) {
        counter.sent();
        return;
      }
      checkInterrupt();
    }
    throw NoVerdict{{strfmt("%s on %s stopped taking test strings in modem mode; no verdict",
                            b.role, b.device.c_str()),
                     "check its power and its cable"}};
  }

  // Notifications that arrive within `wait` of each other, until every packet sent is heard.
  void takeHeard(RfBoard& b, rf::FrameCounter& counter, double wait_s) {
    b.link->setRcvSofTimeout(wait_s);
    while (counter.heardCount() < counter.sentCount()) {
      const RecvRecord rec = b.link->recvIncomingRequest();
      if (rec.empty() || rec[0] != RECV_OK) return;
      if (rec.size() < 7 || rec[3] != kNotificationFuncId) continue;
      Bytes frame;
      for (size_t i = 7; i < rec.size(); ++i) frame.push_back(static_cast<uint8_t>(rec[i]));
      counter.heard(frame, static_cast<int8_t>(static_cast<uint8_t>(rec[6])));
    }
  }

  // ---- Verdict ---------------------------------------------------------------------------

  nlohmann::json fieldsOf(const Measured& m) const {
    const rf::FrameCounter& c = m.counter;
    return {{"channel", m.channel},
            {"direction", directionName(m.direction)},
            {"sent", c.sentCount()},
            {"heard", c.heardCount()},
            {"duplicates", c.duplicates()},
            {"strangers", c.strangers()},
            {"per", std::round(c.perPercent() * 10) / 10},
            {"rssi_min", optionalJson(c.rssiMin())},
            {"rssi_mean", optionalJson(c.rssiMean())},
            {"rssi_max", optionalJson(c.rssiMax())},
            {"verdict", m.missed.empty() ? "PASS" : "FAIL"},
            {"missed", m.missed}};
  }

  static std::string rowOf(const Measured& m) {
    const rf::FrameCounter& c = m.counter;
    const std::string rssi =
        rssiText(c.rssiMin()) + " / " + rssiText(c.rssiMean()) + " / " + rssiText(c.rssiMax());
    return strfmt("%7u  %-15s  %6u  %6u  %6.1f  %-20s  %s", unsigned{m.channel},
                  directionText(m.direction), c.sentCount(), c.heardCount(), c.perPercent(),
                  rssi.c_str(), m.missed.empty() ? "PASS" : "FAIL");
  }

  void report(const Measured& m) {
    console().finallizeStepStatus(
        strfmt("Channel %u %s", unsigned{m.channel}, directionText(m.direction)),
        m.missed.empty() ? "PASS" : "FAIL");
    // Scripts get each figure as it is measured; people read the table at the end.
    console().printRecord("rf_channel", fieldsOf(m), "");
  }

  std::string table() const {
    std::string out = strfmt("%7s  %-15s  %6s  %6s  %6s  %-20s  %s\n", "Channel", "Direction",
                             "Sent", "Heard", "PER %", "RSSI min/mean/max", "Verdict");
    for (const Measured& m : results_) out += rowOf(m) + "\n";
    for (const Measured& m : results_)
      for (const std::string& missed : m.missed)
        out += strfmt("Channel %u %s: %s\n", unsigned{m.channel}, directionText(m.direction),
                      missed.c_str());
    return out;
  }

  int verdict() {
    uint64_t heard = 0;
    for (const Measured& m : results_) heard += m.counter.heardCount();
    if (heard == 0)
      throw NoVerdict{{strfmt("no frame crossed between the board under test on %s and the "
                              "golden on %s on any channel: the golden, the board or the fixture "
                              "is suspect; no verdict",
                              board_.device.c_str(), golden_.device.c_str()),
                       "check the golden against another known-good board, and the fixture's "
                       "cables and antennas"}};
    const bool pass = std::all_of(results_.begin(), results_.end(),
                                  [](const Measured& m) { return m.missed.empty(); });
    printVerdict(pass);
    if (pass) return 0;
    diagnose({strfmt("the board under test on %s missed its radio limits", board_.device.c_str()),
              "the table above names each limit missed"});
    return 1;
  }

  void printVerdict(bool pass) {
    nlohmann::json results = nlohmann::json::array();
    const Measured* worst_per = nullptr;
    const Measured* worst_rssi = nullptr;
    for (const Measured& m : results_) {
      results.push_back(fieldsOf(m));
      if (!worst_per || m.counter.perPercent() > worst_per->counter.perPercent()) worst_per = &m;
      if (m.counter.rssiMean() &&
          (!worst_rssi || *m.counter.rssiMean() < *worst_rssi->counter.rssiMean()))
        worst_rssi = &m;
    }
    const nlohmann::json fields = {
        {"verdict", pass ? "PASS" : "FAIL"},
        {"board", board_.device},
        {"golden", golden_.device},
        {"packets", args_.packets},
        {"limits",
         {{"max_per", limits_.max_per},
          {"min_rssi", limits_.min_rssi},
          {"max_rssi", limits_.max_rssi}}},
        {"worst_per", worst_per ? std::round(worst_per->counter.perPercent() * 10) / 10 : 0.0},
        {"worst_rssi", worst_rssi ? optionalJson(worst_rssi->counter.rssiMean()) : nullptr},
        {"results", results}};
    console().printRecord("rf_verdict", fields,
                          table() + strfmt("Radio verdict: %s\n", pass ? "PASS" : "FAIL"));
  }

  const Arguments& args_;
  std::vector<uint8_t> channels_;
  rf::Limits limits_;
  uint32_t tag_;
  RfBoard board_;
  RfBoard golden_;
  std::vector<Measured> results_;
};

bool limitsContradict(const Arguments& args) {
  if (args.min_rssi <= args.max_rssi) return false;
  diagnose({strfmt("--min-rssi %lld lies above --max-rssi %lld: no board could pass",
                   static_cast<long long>(args.min_rssi), static_cast<long long>(args.max_rssi)),
            "give a weakest RSSI below the strongest"});
  return true;
}

}  // namespace

int rftestFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  if (limitsContradict(args)) return 2;
  if (args.device == args.golden) {
    diagnose({"the board under test and the golden are the same line: " + args.device,
              "the golden is a second, known-good board on a line of its own"});
    return 2;
  }
  RfRun run(args);
  int status = -1;
  {
    const InterruptScope scope;
    try {
      status = run.measure();
    } catch (const NoVerdict& stop) {
      diagnose(stop.why);
    }
  }
  // No board is left in modem mode by this run, however it ended; a second Ctrl+C waits.
  const InterruptScope finish(InterruptScope::Waits::RunToEnd);
  if (!run.restoreBoards() && status != -1) {
    diagnose({"a board did not come back from the modem mode",
              "run modem_exit on it, then info to check"});
    status = -1;
  }
  return status;
}

}  // namespace qvo
