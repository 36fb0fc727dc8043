// pomelo_sim: a Pomelo board on a pseudo-terminal, for the tool's tests and for people.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "air_socket.hpp"
#include "board.hpp"
#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "line_pacer.hpp"
#include "sim_options.hpp"
#include "sim_report.hpp"
#include "wake_lead.hpp"

namespace pomelo {
namespace {

using std::chrono::milliseconds;

constexpr size_t kReadChunk = 4096;
constexpr milliseconds kReadAhead{20};      // how far host bytes may be read ahead of the line
constexpr size_t kMaxBacklog = 65536;       // board bytes the host has not taken yet
constexpr milliseconds kStateCoalesce{50};  // flash writes come in bursts

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
};

// Raw from the start: until the tool opens the slave, the default line discipline would echo
// and rewrite bytes. The simulator keeps its own slave descriptor open so that the master
// never sees a hang-up while the tool closes and reopens the line.
std::optional<Pty> openPty() {
  Pty p;
  termios tio{};
  cfmakeraw(&tio);
  char name[256] = {};
  if (openpty(&p.master, &p.slave, name, &tio, nullptr) != 0) return std::nullopt;
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  fcntl(p.master, F_SETFD, FD_CLOEXEC);
  fcntl(p.slave, F_SETFD, FD_CLOEXEC);
  p.path = name;
  return p;
}

int stopSignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

timespec untilDeadline(TimePoint deadline, TimePoint now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::max(deadline - now, Duration::zero()));
  return timespec{static_cast<time_t>(ns.count() / 1'000'000'000),
                  static_cast<long>(ns.count() % 1'000'000'000)};
}

class Simulator {
 public:
  Simulator(const SimOptions& opts, Pty pty, std::optional<AirSocket> air)
      : opts_(opts),
        pty_(std::move(pty)),
        air_(std::move(air)),
        board_(opts.board, qvo::Clock::now()),
        from_host_(opts.line_rate),
        to_host_(opts.line_rate) {
    line_.line_rate = opts.line_rate;
  }

  // The state file exists before anyone learns the terminal's path.
  void announce() {
    writeState(false);
    std::printf("%s\n", pty_.path.c_str());
    std::fflush(stdout);
  }

  void run(int signal_fd) {
    for (;;) {
      step(qvo::Clock::now());
      if (!waitForWork(signal_fd)) break;
    }
    finish();
  }

 private:
  void step(TimePoint now) {
    feedBoard();
    board_.tick(now);
    takeBoardOutput(now);
    sendOnAir();
    releaseDue(now);
    writeHost();
    reportChanges(now);
  }

  // Once the board's output is through the line, the host may read it. How late that is, the
  // simulator's own lag, goes to the state file.
  void releaseDue(TimePoint now) {
    const auto all_due = to_host_.allDue();
    // Woken early for the end of the output: the host reads whole frames, so the part that is
    // through waits for the rest rather than cost the host a wake-up of its own.
    if (all_due && *all_due > now && *all_due - now <= wake_lead_.lead()) return;
    const Bytes due = to_host_.takeDue(now);
    if (due.empty()) return;
    append(backlog_, due);
    if (line_.line_rate != 0 && to_host_.pending() == 0) line_.release_late.add(now - *all_due);
  }

  // The board takes each host byte at the time it will have crossed the line. Working ahead
  // of the clock costs nothing in accuracy, because the board's answer is scheduled from that
  // time too, and it spares a wake-up per frame.
  void feedBoard() {
    while (const auto crossing = from_host_.popFront()) {
      board_.receive(ByteSpan(&crossing->byte, 1), crossing->due);
      takeBoardOutput(crossing->due);
    }
  }

  void takeBoardOutput(TimePoint start) {
    if (board_.takeFlushRequest()) dropStaleOutput();
    to_host_.push(board_.takeOutput(), start);
  }

  void sendOnAir() {
    for (const AirPacket& packet : board_.takeAirOutput())
      if (air_) air_->broadcast(encodeAirPacket(packet));
  }

  void hearAir(TimePoint now) {
    while (const auto datagram = air_->receive()) {
      if (const auto packet = decodeAirPacket(*datagram)) board_.hearAir(*packet, now);
    }
    takeBoardOutput(now);
  }

  // Host bytes are read no faster than the line carries them.
  bool lineHasRoom(TimePoint now) const { return from_host_.lineFreeAt() <= now + kReadAhead; }

  bool waitForWork(int signal_fd) {
    pollfd fds[3] = {
        {signal_fd, POLLIN, 0}, {pty_.master, 0, 0}, {air_ ? air_->fd() : -1, POLLIN, 0}};
    const TimePoint now = qvo::Clock::now();
    if (lineHasRoom(now)) fds[1].events |= POLLIN;
    if (!backlog_.empty()) fds[1].events |= POLLOUT;
    const auto deadline = nextDeadline(now);
    const TimePoint wake = deadline ? wake_lead_.wakeAt(*deadline, now) : TimePoint::max();
    timespec timeout = untilDeadline(deadline ? wake : now, now);
    const int ready = ppoll(fds, 3, deadline ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) {
      qvo::log::error(qvo::strfmt("poll failed: %s", std::strerror(errno)));
      return false;
    }
    if (ready == 0 && deadline && wake > now) wake_lead_.observe(wake, qvo::Clock::now());
    if (fds[0].revents & POLLIN) return false;
    if (fds[1].revents & POLLIN) readHost(qvo::Clock::now());
    if (fds[2].revents & POLLIN) hearAir(qvo::Clock::now());
    return true;
  }

  std::optional<TimePoint> nextDeadline(TimePoint now) const {
    std::optional<TimePoint> next;
    std::optional<TimePoint> line_room;
    if (!lineHasRoom(now)) line_room = from_host_.lineFreeAt() - kReadAhead;
    // The host reads whole frames, so the board's bytes go out when the last of them is through.
    for (const auto& t : {to_host_.allDue(), board_.nextEvent(), state_due_, line_room})
      if (t) next = next ? std::min(*next, *t) : *t;
    return next;
  }

  void readHost(TimePoint now) {
    uint8_t buf[kReadChunk];
    const ssize_t n = read(pty_.master, buf, sizeof buf);
    if (n <= 0) return;
    line_.bytes_from_host += static_cast<uint64_t>(n);
    from_host_.push(ByteSpan(buf, static_cast<size_t>(n)), now);
  }

  void writeHost() {
    while (!backlog_.empty()) {
      const ssize_t n = write(pty_.master, backlog_.data(), backlog_.size());
      if (n <= 0) break;  // the host is not reading; poll says when it does
      line_.bytes_to_host += static_cast<uint64_t>(n);
      backlog_.erase(backlog_.begin(), backlog_.begin() + n);
    }
    if (backlog_.size() > kMaxBacklog) {
      qvo::log::warning(qvo::strfmt("nobody reads the line: dropped %zu bytes", backlog_.size()));
      backlog_.clear();
    }
  }

  void dropStaleOutput() {
    to_host_.clear();
    backlog_.clear();
    tcflush(pty_.slave, TCIFLUSH);  // what the host has not read yet of the board's old output
  }

  void reportChanges(TimePoint now) {
    const Change change = board_.takeChange();
    if (change == Change::Major || (state_due_ && now >= *state_due_)) {
      writeState(false);
    } else if (change == Change::Minor && !state_due_) {
      state_due_ = now + kStateCoalesce;
    }
  }

  void writeState(bool final) {
    state_due_.reset();
    const size_t handovers = board_.record().handovers.size();
    if (opts_.flash_dump && (final || handovers != dumped_handovers_)) writeFlashDump();
    dumped_handovers_ = handovers;
    if (!opts_.state_file) return;
    nlohmann::json doc = stateDocument(board_, line_, pty_.path, final);
    if (opts_.flash_dump) doc["flash_dump"] = {{"path", *opts_.flash_dump}, {"base", dump_base_}};
    if (!writeFileAtomically(*opts_.state_file, doc.dump(2) + "\n"))
      qvo::log::error("cannot write the state file " + *opts_.state_file);
  }

  void writeFlashDump() {
    const Bytes image = flashImage(board_.flash(), dump_base_);
    if (!writeFileAtomically(*opts_.flash_dump, std::string(image.begin(), image.end())))
      qvo::log::error("cannot write the flash dump " + *opts_.flash_dump);
  }

  void finish() {
    writeState(true);
    qvo::log::info(qvo::strfmt("stopped: %llu bytes to the host, %llu from the host",
                               static_cast<unsigned long long>(line_.bytes_to_host),
                               static_cast<unsigned long long>(line_.bytes_from_host)));
    close(pty_.master);
    close(pty_.slave);
  }

  const SimOptions& opts_;
  Pty pty_;
  std::optional<AirSocket> air_;
  Board board_;
  LinePacer from_host_;
  LinePacer to_host_;
  WakeLead wake_lead_;
  Bytes backlog_;
  LineCounters line_;
  std::optional<TimePoint> state_due_;
  size_t dumped_handovers_ = 0;
  uint32_t dump_base_ = 0;
};

}  // namespace
}  // namespace pomelo

int main(int argc, char** argv) {
  const pomelo::ParseOutcome parsed =
      pomelo::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "pomelo_sim: " << parsed.error << "\nTry pomelo_sim --help\n";
    return 2;
  }
  pomelo::SimOptions opts = *parsed.options;
  if (opts.help) {
    std::cout << pomelo::simHelpText();
    return 0;
  }
  qvo::log::configure(opts.log_level, std::nullopt, "pomelo_sim %(levelname)s: %(message)s");
  // The board's bytes go out when their wait ends; the kernel's default timer slack (50 us)
  // would make every reply late and be charged to the host as line time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int signal_fd = pomelo::stopSignalFd();
  std::string air_error;
  opts.board.radio.self_id = static_cast<uint32_t>(getpid());
  std::optional<pomelo::AirSocket> air =
      opts.air_dir ? pomelo::AirSocket::join(*opts.air_dir, air_error) : std::nullopt;
  if (opts.air_dir && !air) {
    std::cerr << "pomelo_sim: " << air_error << "\n";
    return 1;
  }
  auto pty = pomelo::openPty();
  if (!pty || signal_fd < 0) {
    std::cerr << "pomelo_sim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
    return 1;
  }
  pomelo::Simulator simulator(opts, std::move(*pty), std::move(air));
  simulator.announce();
  simulator.run(signal_fd);
  return 0;
}
