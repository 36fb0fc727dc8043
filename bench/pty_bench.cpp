// The floor under every exchange with pomelo_sim: one request and one reply across a
// pseudo-terminal with nothing else to do. A write command and its reply (70 and 14 bytes) go
// back and forth between this thread, on the terminal's slave side as qvo_zigbee is, and an
// echo thread on the master side as the simulator is; both block in poll() as they do.
//
// BM_PtyPacedExchange/N holds each reply until N microseconds after its request was read, as
// pomelo_sim holds it for the line time of both frames, with the simulator's own early wake-up.
// Both sides then sleep between exchanges as they do in an upgrade, and its time per exchange
// minus N is what waking them costs on this machine, with no protocol work on either side.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <thread>

#include "wake_lead.hpp"

namespace {

constexpr size_t kRequest = 70;  // the ACK and a DATA frame carrying 48 image bytes
constexpr size_t kReply = 14;

bool readExactly(int fd, uint8_t* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    const ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Sleeps until `due` as pomelo_sim does: early by the lead, then again if that was too early.
void sleepUntil(pomelo::WakeLead& lead, qvo::TimePoint due) {
  for (qvo::TimePoint now = qvo::Clock::now(); now < due; now = qvo::Clock::now()) {
    const qvo::TimePoint wake = lead.wakeAt(due, now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000};
    ppoll(nullptr, 0, &timeout, nullptr);
    lead.observe(wake, qvo::Clock::now());
  }
}

// Answers each request after `hold` from its reading, on the master side.
void runExchanges(benchmark::State& state, qvo::Duration hold) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("openpty failed");
    return;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::thread board([master, hold] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as pomelo_sim
    pomelo::WakeLead lead;
    std::array<uint8_t, kRequest> request{};
    const std::array<uint8_t, kReply> reply{};
    while (readExactly(master, request.data(), request.size())) {
      if (hold > qvo::Duration::zero()) sleepUntil(lead, qvo::Clock::now() + hold);
      if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    }
  });
  const std::array<uint8_t, kRequest> request{};
  std::array<uint8_t, kReply> reply{};
  for (auto _ : state) {
    if (write(slave, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
        !readExactly(slave, reply.data(), reply.size())) {
      state.SkipWithError("the echo stopped");
      break;
    }
  }
  close(slave);  // the echo thread's read ends
  board.join();
  close(master);
}

void BM_PtyExchange(benchmark::State& state) {
  runExchanges(state, qvo::Duration::zero());
}
BENCHMARK(BM_PtyExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The argument: the hold in microseconds; update_linerate.sh passes the line time of one
// exchange at the rate it measures (7292, 1823 and 911: 84 bytes at 115200, 460800 and 921600).
void BM_PtyPacedExchange(benchmark::State& state) {
  runExchanges(state, std::chrono::microseconds(state.range(0)));
}
BENCHMARK(BM_PtyPacedExchange)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Arg(7292)
    ->Arg(1823)
    ->Arg(911);

}  // namespace

BENCHMARK_MAIN();
