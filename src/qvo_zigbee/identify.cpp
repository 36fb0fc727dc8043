// Probing ports for boards. Each probe runs on a thread of its own with a client and a link of
// its own: AshClass, EzspClass and ZigbeeClass keep their state per object, the port listing is
// only read, and the log serialises its records, so probes share nothing they could disturb.
// A probe is brief and bounded by the link's receive windows; none is ever waited on for a line
// that another program holds, since the line's exclusive open fails at once.
#include "qvo_zigbee/identify.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

// The port name is unused here; it is in the signature for factories that choose a client by port.
// A new AshClass for each client keeps probes that run side by side off one another's link.
std::unique_ptr<ZigbeeClass> makeProbeClient(const std::string&, int protocol_version) {
  return std::make_unique<ZigbeeClass>(protocol_version, std::make_shared<AshClass>());
}

ProbeClientFactory& probeClientFactory() {
  static ProbeClientFactory factory = makeProbeClient;
  return factory;
}

constexpr double kBusyRetryAfter_s = 3.0;
// Null stands for the system clock. Atomic because probe threads read it; the object is not owned
// and must outlive the probes that may sleep on it.
std::atomic<TimeSource*> g_probe_time{nullptr};

std::optional<std::string> withoutPadding(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  // Cuts zero bytes at the end and keeps those inside. "ab" followed by two zeros gives end = 1
  // and so "ab"; a token of zeros alone gives an empty string, which stays distinct from a token
  // that could not be read.
  const size_t end = token->find_last_not_of('\0');
  return end == std::string::npos ? std::string() : token->substr(0, end + 1);
}

BoardProbe outcome(BoardProbe::Outcome kind, std::string detail) {
  BoardProbe probe;
  probe.outcome = kind;
  probe.detail = std::move(detail);
  return probe;
}

// Why connect failed, as a probe's answer.
BoardProbe connectOutcome(ZigbeeClass& zb, int baudrate) {
  switch (zb.connectFailure()) {
    case ZigbeeClass::ConnectStage::Open: {
      const auto& failure = zb.ezsp().ash().lastOpenFailure();
      const PortError error = failure ? failure->error : PortError{};
      if (error.kind == PortErrorKind::InUse)
        return outcome(BoardProbe::Outcome::Busy, "held by another program: " + error.text);
      return outcome(BoardProbe::Outcome::Failed, "cannot open: " + error.text);
    }
    case ZigbeeClass::ConnectStage::Reset:
      return outcome(BoardProbe::Outcome::NoBoard,
                     strfmt("nothing answered the link reset at %d bit/s within %d s; a board "
                            "left in modem mode answers after qvo_zigbee modem_exit",
                            baudrate, kNoBoardAfter_s));
    case ZigbeeClass::ConnectStage::Version: {
      const auto spoken = zb.ezsp().boardProtocolVersion();
      return outcome(BoardProbe::Outcome::Failed,
                     spoken ? strfmt("the board speaks EZSP protocol version %d (use -pv %d)",
                                     *spoken, *spoken)
                            : std::string("the board did not answer the version handshake"));
    }
    case ZigbeeClass::ConnectStage::None:
      break;
  }
  return outcome(BoardProbe::Outcome::Failed, "the link did not come up");
}

// Set on a thread while it probes a port: a probe opens listed names only, so a board: name met
// there is refused rather than probed again from inside the probe, however the listing reads.
thread_local bool t_probing = false;

// The destructor sets the flag to false rather than to its earlier value, so scopes must not be
// nested on one thread. Copying is deleted because the end of a copy would clear the flag while
// the probe still runs.
class ProbingScope {
 public:
  ProbingScope() { t_probing = true; }
  ~ProbingScope() { t_probing = false; }
  ProbingScope(const ProbingScope&) = delete;
  ProbingScope& operator=(const ProbingScope&) = delete;
};

// The port name in log records, a service's secret path masked.
std::string portForLog(const std::string& portname) {
  const SplitName split = splitPortName(portname);
  if (!split.host) return portname;
  return split.device + "@" + remote::hostForLog(*split.host);
}

}  // namespace

std::string boardSerialText(const DeviceSnClass& sn) {
  // Sixteen hexadecimal digits, a dash, then the sequence in decimal with at least six digits:
  // parent 0x1122334455667788 and sequence 42 give "1122334455667788-000042". The cast makes the
  // argument fit %llx on platforms where a 64-bit integer is another type.
  return strfmt("%016llx-%06u", static_cast<unsigned long long>(sn.parent_uuid), sn.sequence);
}

BoardProbe probeBoard(ZigbeeClass& zb, const std::string& portname, int baudrate) {
  try {
    if (!zb.connect(portname, baudrate)) return connectOutcome(zb, baudrate);
    BoardProbe probe;
    probe.info = zb.getBoardInfo();
    if (!probe.info)
      return outcome(BoardProbe::Outcome::Failed, "the board did not send its information block");
    // A missing name does not fail the probe: the information block alone decides that a board is
    // there.
    probe.board_name = withoutPadding(zb.getBoardName());
    probe.outcome = BoardProbe::Outcome::Board;
    zb.disconnect();
    return probe;
  } catch (const std::exception& e) {
    // An exception becomes the answer for this port, so callers handle one kind of result.
    return outcome(BoardProbe::Outcome::Failed, e.what());
  }
}

std::vector<BoardProbe> probeAll(const std::vector<std::string>& portnames, const Prober& probe,
                                 size_t at_once, const ProbeDone& done) {
  // Sized before the threads start: a worker writes just the elements whose index it drew, so the
  // vector needs no lock as long as nothing resizes it.
  std::vector<BoardProbe> results(portnames.size());
  std::atomic<size_t> next{0};
  std::mutex telling;
  const auto work = [&] {
    // The atomic increment hands out each index once. A thread that finishes early draws the next
    // port, so a slow port does not hold up a fixed share of the others.
    for (size_t i = next++; i < portnames.size(); i = next++) {
      try {
        results[i] = probe(portnames[i]);
      } catch (const std::exception& e) {
        results[i] = outcome(BoardProbe::Outcome::Failed, e.what());
      } catch (...) {
        // An exception that leaves a thread's function ends the program, so anything thrown is
        // caught here and recorded for its port.
        results[i] = outcome(BoardProbe::Outcome::Failed, "the probe failed");
      }
      if (done) {
        // Calls to `done` come one at a time, in the order probes finish rather than in port
        // order. It runs outside the try block, so it must not throw, and a slow one holds up the
        // other workers.
        std::lock_guard guard(telling);
        done(i, results[i]);
      }
    }
  };
  std::vector<std::thread> threads;
  // At least one thread if there are ports, and no more threads than ports: at_once 0 with three
  // ports gives 1, at_once 4 with two ports gives 2. Without ports no thread starts and the result
  // is empty.
  const size_t count = std::min(std::max<size_t>(at_once, 1), portnames.size());
  for (size_t t = 0; t < count; ++t) threads.emplace_back(work);
  // The workers use this function's locals by reference, so they must all end before it returns.
  for (std::thread& t : threads) t.join();
  return results;
}

Prober boardProber(int baudrate, int protocol_version) {
  // Copied once on the calling thread: probe threads do not touch the shared factory, and a prober
  // already made keeps its own when another is installed.
  const ProbeClientFactory factory = probeClientFactory();
  return [factory, baudrate, protocol_version](const std::string& portname) {
    const log::ThreadRecordScope scope("probe " + portForLog(portname) + ": ", log::INFO);
    const ProbingScope probing;
    // The client is a temporary that is destroyed at the end of this statement, so the first one
    // is gone before the pause and the retry starts with a new one.
    BoardProbe probe = probeBoard(*factory(portname, protocol_version), portname, baudrate);
    if (probe.outcome != BoardProbe::Outcome::Busy) return probe;
    TimeSource* time = g_probe_time.load();
    (time ? *time : systemTime()).sleep(seconds(kBusyRetryAfter_s));
    // A busy port gets this one second try, and its answer stands even if it is Busy again. The
    // wait takes place on the probing thread, so it occupies one of the slots of probeAll.
    return probeBoard(*factory(portname, protocol_version), portname, baudrate);
  };
}

std::optional<bool> boardSerialMatches(const std::string& wanted, const DeviceSnClass& sn) {
  return boardSerialNames(wanted, boardSerialText(sn));
}

namespace {

std::string answerText(const std::string& name, const BoardProbe& probe) {
  if (probe.outcome != BoardProbe::Outcome::Board) {
    const char* what = probe.outcome == BoardProbe::Outcome::Busy      ? "busy"
                       : probe.outcome == BoardProbe::Outcome::NoBoard ? "no board"
                                                                       : "error";
    return name + " " + what;
  }
  // Relies on the rule probeBoard keeps, that the outcome Board comes with `info` set; another
  // Prober must keep it too.
  return name + " " + boardSerialText(DeviceSnClass(ByteSpan(probe.info->sn_raw)));
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "no ports" : out;
}

}  // namespace

// Probes the ports of `host`, or of this machine without one, and accepts exactly one match. A
// sequence alone may fit two boards; both are then named in the problem text instead of one being
// picked.
DeviceResolution locateBoard(const std::string& wanted, const std::optional<std::string>& host,
                             const Prober& probe) {
  const std::string alias = "board:" + wanted;
  // What counts here is whether there is a result, not which: text that cannot be read as a serial
  // is refused before a port is opened.
  if (!boardSerialMatches(wanted, DeviceSnClass(ByteSpan(std::array<uint8_t, 16>{}))))
    return {std::nullopt, "the alias " + alias +
                              " is not a board serial: give it as list --identify shows it "
                              "(1122334455667788-000042) or its sequence alone (000042 or 42)"};
  std::vector<std::string> names;
  for (const PortRecord& r : Port::portList(host)) names.push_back(r.name);
  // Sorted before probing because names, probe_names and probes are matched by index below. It
  // also gives the messages a stable order, by text, so COM10 comes before COM2.
  std::sort(names.begin(), names.end());
  std::vector<std::string> probe_names;
  for (const std::string& n : names)
    probe_names.push_back(listedDevicePart(n) + (host ? "@" + *host : std::string()));
  const std::vector<BoardProbe> probes = probeAll(probe_names, probe);
  std::vector<std::string> matches, answers;
  for (size_t i = 0; i < names.size(); ++i) {
    answers.push_back(answerText(names[i], probes[i]));
    if (probes[i].info &&
        boardSerialMatches(wanted, DeviceSnClass(ByteSpan(probes[i].info->sn_raw))) == true)
      matches.push_back(names[i]);
  }
  // The name is returned as listed, without the "@host" that was added for probing.
  if (matches.size() == 1) return {matches.front()};
  if (matches.empty())
    return {std::nullopt, "the alias " + alias + " matched no board; found: " + listed(answers)};
  return {std::nullopt, "the alias " + alias + " matched several boards: " + listed(matches)};
}

void installBoardLocator(int baudrate, int protocol_version) {
  struct Found {
    std::mutex lock;
    std::map<std::string, std::string> names;  // "serial@host" -> port
  };
  // Shared ownership keeps the cache alive as long as the installed locator; installing a locator
  // again starts with an empty one.
  auto found = std::make_shared<Found>();
  setBoardLocator([found, baudrate, protocol_version](const std::string& wanted,
                                                      const std::optional<std::string>& host) {
    if (t_probing)
      return DeviceResolution{std::nullopt, "board:" + wanted + " is not looked up within a probe"};
    // Built from the text as given: "42" on this machine has the key "42@", and "000042" gets an
    // entry of its own.
    const std::string key = wanted + "@" + host.value_or("");
    {
      std::lock_guard g(found->lock);
      if (auto it = found->names.find(key); it != found->names.end())
        return DeviceResolution{it->second};
    }
    // Runs without the lock, so a slow search does not block lookups already answered. Two threads
    // asking for the same new serial may therefore both probe.
    DeviceResolution r = locateBoard(wanted, host, boardProber(baudrate, protocol_version));
    // Failures are not kept, so a board plugged in later can still be found. A port once found is
    // returned again without a new probe, for as long as this locator's cache lives.
    if (r.name) {
      std::lock_guard g(found->lock);
      found->names[key] = *r.name;
    }
    return r;
  });
}

TimeSource* setProbeTime(TimeSource* time) {
  // Swaps in one step and hands back the earlier clock, so a caller can restore it afterwards.
  return g_probe_time.exchange(time);
}

ProbeClientFactory setProbeClientFactory(ProbeClientFactory factory) {
  ProbeClientFactory previous = std::move(probeClientFactory());
  // The moved-from function must be replaced at once, and an empty argument brings back
  // makeProbeClient, so boardProber does not copy an empty factory.
  probeClientFactory() = factory ? std::move(factory) : ProbeClientFactory(makeProbeClient);
  return previous;
}

}  // namespace qvo
