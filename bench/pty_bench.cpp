// The floor under every exchange with pomelo_sim: one request and one reply across a
// pseudo-terminal with nothing else to do. A write command and its reply (70 and 14 bytes) go
// back and forth between this thread, on the terminal's slave side as qvo_zigbee is, and an
// echo thread on the master side as the simulator is; both block in poll() as they do.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <thread>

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

void BM_PtyExchange(benchmark::State& state) {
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
  std::thread board([master] {
    std::array<uint8_t, kRequest> request{};
    const std::array<uint8_t, kReply> reply{};
    while (readExactly(master, request.data(), request.size()))
      if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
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
BENCHMARK(BM_PtyExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
