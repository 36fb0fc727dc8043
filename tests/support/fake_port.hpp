#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo::test {

// A clock that only moves when someone sleeps or waits on it: tests never sleep.
class FakeTime : public TimeSource {
 public:
  TimePoint now() override { return now_; }
  void sleep(Duration d) override { now_ += d; }
  void advance(Duration d) { now_ += d; }
  double elapsed_s() const { return std::chrono::duration<double>(now_ - TimePoint{}).count(); }

 private:
  TimePoint now_{};
};

// Shared state of a scripted line, kept alive by the test while ports come and go.
struct FakeLine {
  explicit FakeLine(FakeTime* time = nullptr) : time(time) {}

  FakeTime* time;             // advanced by waits that find no input
  std::deque<uint8_t> input;  // bytes the "board" has sent, not yet read
  Bytes written;              // everything the host wrote, concatenated
  std::vector<Bytes> writes;  // each Write call separately
  // Called after each host write; may push replies into `input`.
  std::function<void(FakeLine&, const Bytes&)> on_write;
  int calls = 0;         // operations seen (open, write, read, inWaiting...)
  int fail_on_call = 0;  // throw on this call number (1-based); 0: never
  bool fail_open = false;
  int open_errno = 0;  // open fails with this system error (EBUSY: a line held elsewhere)
  bool refuse_open = false;
  bool fail_close = false;  // close throws (close is not counted in `calls`)
  int opens = 0;
  int closes = 0;

  void push(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
};

// Backend over a FakeLine: input comes from the script, output is captured.
class FakeBackend : public PortBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

  bool open(const PortSettings&, bool) override;
  void close(const PortSettings&) override;
  bool write(const PortSettings&, ByteSpan data) override;
  Bytes read(const PortSettings& settings, size_t size) override;
  Bytes readAvailable(const PortSettings& settings, size_t max, Duration wait) override;
  size_t inWaiting(const PortSettings&) override;

 private:
  void count();
  Bytes take(size_t max);
  std::shared_ptr<FakeLine> line_;
};

// A Port (the real facade) over a FakeLine.
std::unique_ptr<Port> makeFakePort(std::shared_ptr<FakeLine> line, const std::string& name = "fake",
                                   int baudrate = 115200, bool raise = false);

}  // namespace qvo::test
