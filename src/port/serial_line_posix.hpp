#pragma once
#include <atomic>

#include "common/asio.hpp"
#include "platform/device_lock_posix.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo {

// The local serial line. Asio opens it and sets speed, framing and parity; reads, writes and
// the waiting count use its descriptor directly so that every wait blocks in poll(2) with a
// deadline and also wakes on the user's interrupt.
class SerialLine final : public PortBackend {
 public:
  ~SerialLine() override { release(); }
  bool open(const PortSettings& settings, bool force) override;
  void close(const PortSettings& settings) override;
  bool write(const PortSettings& settings, ByteSpan data) override;
  size_t writeSome(const PortSettings& settings, ByteSpan data) override;
  Bytes read(const PortSettings& settings, size_t size) override;
  Bytes readAvailable(const PortSettings& settings, size_t max, Duration wait) override;
  size_t inWaiting(const PortSettings& settings) override;
  int inputDescriptor() override { return port_.is_open() ? fd() : -1; }
  void applySettings(const PortSettings& settings) override;
  void discardOutput() override;

  // A write that the system takes no byte of for this long fails instead of blocking forever.
  static constexpr Duration kWriteStall = std::chrono::seconds(10);
  // The longest a write waits for room before it tries the line again.
  static constexpr Duration kWriteRecheck = std::chrono::milliseconds(100);

 private:
  int fd();
  // The open descriptor of `device`, taken for this process alone, else throws (EBUSY when
  // another holds it). Nothing of the line is changed before it is ours.
  int openExclusive(const std::string& device);
  void claimDevice(int line, const std::string& device);
  static bool exclusiveFlagSet(int line, const std::string& device);
  void clearOwnExclusiveFlag();
  static void makeRaw(int line);
  void releaseDescriptor(int line);
  void requestLowLatency(const std::string& device);
  void release();  // closes without failing
  void configure(const PortSettings& settings);
  void failIfHungUp(TimePoint deadline);
  // Marks the line as gone and fails.
  [[noreturn]] void hangUp(const char* what, const char* why = "device disconnected");
  bool waitReadable(TimePoint deadline);
  void waitWritable(TimePoint stall_deadline);
  void appendAvailable(Bytes& out, size_t max);

  boost::asio::io_context io_;
  boost::asio::serial_port port_{io_};
  std::atomic<bool> hung_up_{false};  // the serial service reads and writes from two threads
  DeviceLock device_lock_;
  bool set_exclusive_ = false;  // the terminal's exclusive flag is ours to clear
  int applied_baudrate_ = 0;
  bool applied_b9b_ = false;
};

}  // namespace qvo
