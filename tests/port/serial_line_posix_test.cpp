#include "port/serial_line_posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "platform/device_lock_posix.hpp"
#include "platform/interrupt.hpp"
#include "support/log_capture.hpp"
#include "support/pty.hpp"

namespace qvo {
namespace {

using std::chrono::milliseconds;

// A Port on the slave side of a pty, the test playing the device on the master side.
class LocalLineTest : public ::testing::Test {
 protected:
  Port& openPort(bool raise = true) {
    port = std::make_unique<Port>(pty.slavePath(), 115200, false, raise);
    EXPECT_TRUE(port->Open());
    return *port;
  }
  termios slaveAttributes() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.slave(), &t), 0);
    return t;
  }
  speed_t slaveSpeed() {
    const termios t = slaveAttributes();
    return cfgetospeed(&t);
  }
  // The terminal's exclusive flag, or nothing where the system does not tell it (qemu-user
  // answers TIOCGEXCL with ENOSYS): there another program's flag cannot be seen.
  std::optional<int> exclusiveFlag() {
    int on = -1;
    if (::ioctl(pty.slave(), TIOCGEXCL, &on) == 0) return on;
    EXPECT_TRUE(errno == ENOSYS || errno == ENOTTY) << std::strerror(errno);
    return std::nullopt;
  }

  test::Pty pty;
  std::unique_ptr<Port> port;
  test::LogCapture logged{log::INFO};
};

TEST_F(LocalLineTest, WritesAndReadsBothWays) {
  Port& p = openPort();
  const Bytes to_device = {0x1A, 0xC0, 0x38, 0xBC, 0x7E, 0x0D, 0x11, 0x13};
  EXPECT_TRUE(p.Write(to_device));
  EXPECT_EQ(pty.read(to_device.size()), to_device);

  const Bytes from_device = {0xC1, 0x02, 0x0D, 0x0A, 0x11, 0x13, 0x7E};
  pty.write(from_device);
  EXPECT_EQ(p.Read(from_device.size()), from_device);
  EXPECT_NE(
      logged.text().find("INFO SerialPort.Write(" + pty.slavePath() + "): 1A C0 38 BC 7E 0D 11 13"),
      std::string::npos);
  EXPECT_NE(
      logged.text().find("INFO SerialPort.Read(" + pty.slavePath() + "): C1 02 0D 0A 11 13 7E"),
      std::string::npos);
}

TEST_F(LocalLineTest, LargeWriteArrivesWhole) {
  Port& p = openPort();
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  log::configure(log::ERROR, std::nullopt, "%(message)s");
  Bytes received;
  std::thread reader([&] { received = pty.read(big.size(), std::chrono::seconds(10)); });
  EXPECT_TRUE(p.Write(big));
  reader.join();
  EXPECT_EQ(received, big);
}

// The serial service stops a write to a line that does not drain by discarding the line's
// output (here nobody reads the master side): the write under way finds the room and ends,
// where it once waited out kWriteStall and failed.
TEST_F(LocalLineTest, DiscardedOutputLetsAWaitingWriteEnd) {
  SerialLine line;
  PortSettings settings;
  settings.device = pty.slavePath();
  ASSERT_TRUE(line.open(settings, false));
  const Bytes big(256 * 1024, 0x55);  // far more than the pty holds
  auto writing = std::async(std::launch::async, [&] { return line.write(settings, big); });
  // Discards until the write has gone through; the bound only keeps a broken line from
  // hanging the suite.
  for (int i = 0; i < 600 && writing.wait_for(milliseconds(50)) != std::future_status::ready; ++i)
    line.discardOutput();
  ASSERT_EQ(writing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(writing.get());
  line.close(settings);
}

TEST_F(LocalLineTest, ReadTimesOutWithWhatArrived) {
  Port& p = openPort();
  p.setReadTimeout(0.05);
  pty.write(Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(p.Read(4), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_EQ(p.Read(1), Bytes{});
  EXPECT_EQ(p.Read(0), Bytes{});
}

TEST_F(LocalLineTest, ReadAvailableWakesOnDataAndTakesAtMostMax) {
  Port& p = openPort();
  std::thread device([&] { pty.write(Bytes{0x10, 0x20, 0x30}); });
  Bytes got = p.ReadAvailable(2, std::chrono::seconds(10));
  device.join();
  ASSERT_FALSE(got.empty());
  while (got.size() < 3) {
    const Bytes more = p.ReadAvailable(2, std::chrono::seconds(10));
    ASSERT_FALSE(more.empty());
    EXPECT_LE(more.size(), 2u);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(p.ReadAvailable(4, milliseconds(20)), Bytes{});
}

TEST_F(LocalLineTest, ReadTimeoutChangesWhileOpen) {
  Port& p = openPort();
  EXPECT_DOUBLE_EQ(p.getReadTimeout(), 3.0);
  p.setReadTimeout(0.02);
  EXPECT_DOUBLE_EQ(p.getReadTimeout(), 0.02);
  // A long read timeout must let late bytes join the same read.
  p.setReadTimeout(10);
  std::thread device([&] {
    pty.write(Bytes{0xAA});
    pty.read(1, milliseconds(50));  // a pause without sleeping: nothing comes back
    pty.write(Bytes{0xBB});
  });
  EXPECT_EQ(p.Read(2), (Bytes{0xAA, 0xBB}));
  device.join();
}

TEST_F(LocalLineTest, InWaitingCountsUnreadBytes) {
  Port& p = openPort();
  EXPECT_EQ(p.inWaiting(), 0u);
  pty.write(Bytes{1, 2, 3, 4, 5});
  p.setReadTimeout(2);
  for (int i = 0; i < 200 && p.inWaiting() < 5; ++i) pty.read(1, milliseconds(5));
  EXPECT_EQ(p.inWaiting(), 5u);
  EXPECT_EQ(p.Read(2), (Bytes{1, 2}));
  EXPECT_EQ(p.inWaiting(), 3u);
}

// Parity cannot be seen here: the kernel's pty driver keeps every pty at 8 bits, no parity.
TEST_F(LocalLineTest, SpeedAppliesWhileOpenAndOnReopen) {
  Port& p = openPort();
  EXPECT_EQ(slaveSpeed(), B115200);
  EXPECT_EQ(slaveAttributes().c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8);
  EXPECT_EQ(slaveAttributes().c_iflag & (IXON | IXOFF), 0u);
  p.setBaudrate(230400);
  p.set9bMode(true);
  EXPECT_EQ(slaveSpeed(), B230400);
  p.Close(true);
  p.setBaudrate(57600);
  ASSERT_TRUE(p.Open());
  EXPECT_EQ(slaveSpeed(), B57600);
}

TEST_F(LocalLineTest, UnsupportedSpeedFollowsRaisePolicy) {
  Port& p = openPort(false);
  p.setBaudrate(123457);
  EXPECT_EQ(slaveSpeed(), B115200);
  EXPECT_NE(logged.text().find("ERROR ***Exception Port.setBaudrate:"), std::string::npos);
  p.setRaiseException(true);
  EXPECT_THROW(p.setBaudrate(123458), QVOSerialPortException);
  EXPECT_TRUE(p.isOpened());
}

// Waits of an hour end at once on the user's interrupt. Should one not wake, a byte from the
// device releases it so the test fails instead of hanging.
TEST_F(LocalLineTest, InterruptWakesAWaitingRead) {
  Port& p = openPort();
  p.setReadTimeout(3600);
  InterruptScope scope;
  const std::function<Bytes()> reads[] = {
      [&] { return p.ReadAvailable(1, std::chrono::hours(1)); },
      [&] { return p.Read(1); },
  };
  for (const auto& read : reads) {
    auto result = std::async(std::launch::async, read);
    requestInterrupt();
    const bool woke = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!woke) pty.write(Bytes{0x00});
    EXPECT_TRUE(woke);
    EXPECT_EQ(result.get(), Bytes{});
  }
}

TEST_F(LocalLineTest, OpenFailureFollowsRaisePolicy) {
  Port quiet("/nonexistent/tty-qvo", 115200, false, false);
  EXPECT_FALSE(quiet.Open());
  EXPECT_FALSE(quiet.isOpened());
  Port loud("/nonexistent/tty-qvo", 115200, false, true);
  try {
    loud.Open();
    FAIL() << "no exception";
  } catch (const QVOSerialPortException& e) {
    EXPECT_STREQ(e.what(), "Can't open port");
  }
  const std::string log_text = logged.text();
  size_t first = log_text.find("ERROR ***Exception Port.Open:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log_text.find("ERROR ***Exception Port.Open:", first + 1), std::string::npos);
}

// A process other than this one (which holds the terminal's other end) opens the line, sets
// `modes` and makes it exclusive; the release lets it clear the flag and end.
std::function<void()> holdExclusiveInAnotherProcess(const std::string& path, const termios& modes,
                                                    int master) {
  int ready[2], release[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls from here
    ::close(master);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    const bool held =
        fd >= 0 && ::tcsetattr(fd, TCSANOW, &modes) == 0 && ::ioctl(fd, TIOCEXCL) == 0;
    const char byte = held ? 1 : 0;
    [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
    char ignored;
    [[maybe_unused]] auto r = ::read(release[0], &ignored, 1);  // until the test lets go
    ::ioctl(fd, TIOCNXCL);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  EXPECT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 1);
  ::close(ready[0]);
  return [pid, release_fd = release[1]] {
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
}

// A line held by another Port, locked by any other program, made exclusive by one (which
// root's open passes through), or owned by another run through another node of the same device
// (which holds the device's lock file), is not opened a second time: the open fails as EBUSY
// (the cause the flows report), under the raise policy like any open failure, with a log line
// that names the device. The holder's exclusive flag and modes are left as they were. Once the
// holder lets go it opens.
TEST_F(LocalLineTest, LineHeldElsewhereIsRefusedUntilReleased) {
  const std::string path = pty.slavePath();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  using Release = std::function<void()>;
  const struct {
    const char* holder;
    std::function<Release()> hold;
    bool seen_by_flag_only = false;
  } cases[] = {
      {"another Port",
       [&] {
         auto holder = std::make_shared<Port>(path, 115200, false, true);
         EXPECT_TRUE(holder->Open());
         return Release([holder] { holder->Close(true); });
       }},
      {"another program's lock",
       [&] {
         const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return Release([fd] { ::close(fd); });
       }},
      {"another program's exclusive flag",
       [&] {
         termios modes = slaveAttributes();
         ::cfsetspeed(&modes, B1200);
         return holdExclusiveInAnotherProcess(path, modes, pty.master());
       },
       true},
      {"another run through another node",
       [&] {
         auto lock = std::make_shared<DeviceLock>();
         EXPECT_EQ(lock->tryLock(st), DeviceLock::Outcome::Taken);
         return Release([lock] { lock->unlock(); });
       }},
  };
  const bool flag_known = exclusiveFlag().has_value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    if (c.seen_by_flag_only && !flag_known) continue;
    logged.clear();
    const Release release = c.hold();
    const auto exclusive_before = exclusiveFlag();
    const speed_t speed_before = slaveSpeed();
    PortSettings settings;
    settings.device = path;
    try {
      SerialLine().open(settings, false);
      ADD_FAILURE() << "opened a held line";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::device_or_resource_busy);
    }
    Port quiet(path, 115200, false, false);
    EXPECT_FALSE(quiet.Open());
    Port loud(path, 115200, false, true);
    try {
      loud.Open();
      ADD_FAILURE() << "no exception";
    } catch (const QVOSerialPortException& e) {
      EXPECT_STREQ(e.what(), "Can't open port");
    }
    EXPECT_NE(logged.text().find("ERROR ***Exception Port.Open:" + path +
                                 " is in use by another program"),
              std::string::npos)
        << logged.text();
    EXPECT_EQ(exclusiveFlag(), exclusive_before);
    EXPECT_EQ(slaveSpeed(), speed_before);
    release();
    EXPECT_TRUE(loud.Open());
    loud.Close(true);
  }
}

// The terminal's exclusive flag lives on with the terminal, not the descriptor: it is set
// while the port is open and cleared on Close, or later opens by users stay refused.
TEST_F(LocalLineTest, ExclusiveFlagLastsWhileOpen) {
  if (!exclusiveFlag()) GTEST_SKIP() << "this system does not tell a terminal's exclusive flag";
  Port& p = openPort();
  EXPECT_EQ(exclusiveFlag(), 1);
  p.Close();
  EXPECT_EQ(exclusiveFlag(), 0);
  ASSERT_TRUE(p.Open());
  port.reset();  // destruction releases it too
  EXPECT_EQ(exclusiveFlag(), 0);
}

// A flag that no process holding the line set (a run of ours killed while the terminal's other
// end stayed open) is cleared with a warning and the line opens; ours is cleared on close.
TEST_F(LocalLineTest, ExclusiveFlagLeftByAnEndedHolderIsClearedWithAWarning) {
  if (!exclusiveFlag()) GTEST_SKIP() << "this system does not tell a terminal's exclusive flag";
  const auto exclusive = [&] {
    int on = -1;
    EXPECT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &on), 0);
    return on;
  };
  const int left = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::ioctl(left, TIOCEXCL), 0);
  ::close(left);
  ASSERT_EQ(exclusive(), 1);
  Port& p = openPort();
  EXPECT_TRUE(logged.has("WARNING " + pty.slavePath() +
                         ": exclusive-use flag left set by a run that ended without clearing it"))
      << logged.text();
  EXPECT_EQ(exclusive(), 1);
  p.Close();
  EXPECT_EQ(exclusive(), 0);
}

TEST_F(LocalLineTest, CloseOfNeverOpenedPortLogsTheClosingLine) {
  {
    Port p(pty.slavePath());
    p.Close();
    EXPECT_FALSE(p.isOpened());
  }
  EXPECT_EQ(logged.text(), "INFO Port " + pty.slavePath() + " has been closed!\n");
}

TEST_F(LocalLineTest, ReopensAfterClose) {
  Port& p = openPort();
  p.Close();
  EXPECT_FALSE(p.isOpened());
  ASSERT_TRUE(p.Open());
  pty.write(Bytes{0x42});
  p.setReadTimeout(2);
  EXPECT_EQ(p.Read(1), Bytes{0x42});
}

// A pseudo-terminal has no low-latency mode to give: the line opens anyway, and only the
// debug log says so.
TEST_F(LocalLineTest, RefusedLowLatencyIsNoFailure) {
  log::configure(log::DEBUG, std::nullopt, "%(levelname)s %(message)s");
  Port& p = openPort();
  EXPECT_TRUE(p.isOpened());
  EXPECT_NE(logged.text().find("DEBUG " + pty.slavePath() + ": no low-latency mode: "),
            std::string::npos)
      << logged.text();
  EXPECT_EQ(logged.text().find("ERROR"), std::string::npos) << logged.text();
}

// The device disappears while open (an unplugged adapter): every operation fails under the
// raise policy, none hangs, and a caller that ignores failures is paced by its waits.
TEST_F(LocalLineTest, HangUpFailsInsteadOfHanging) {
  struct Case {
    const char* op;
    std::function<void(Port&)> call;
  };
  const Case cases[] = {
      {"Read", [](Port& p) { p.Read(1); }},
      {"Read", [](Port& p) { p.ReadAvailable(1, seconds(p.getReadTimeout())); }},
      {"Write", [](Port& p) { p.Write(Bytes{0x01}); }},
      {"inWaiting", [](Port& p) { p.inWaiting(); }},
  };
  for (const Case& c : cases) {
    test::Pty device;
    Port p(device.slavePath(), 115200, false, true);
    ASSERT_TRUE(p.Open());
    p.setReadTimeout(30);
    device.closeMaster();
    device.closeSlave();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) p.setReadTimeout(0.01);
      try {
        c.call(p);
        ADD_FAILURE() << c.op << " did not fail";
      } catch (const QVOSerialPortException& e) {
        EXPECT_EQ(std::string(e.what()), c.op);
      }
    }
  }
}

TEST_F(LocalLineTest, HungUpLineDoesNotSpinReadAvailableWithoutRaising) {
  Port& p = openPort(false);
  pty.closeMaster();
  pty.closeSlave();
  const TimePoint end = Clock::now() + milliseconds(300);
  int calls = 0;
  while (Clock::now() < end) {
    EXPECT_EQ(p.ReadAvailable(16, milliseconds(100)), Bytes{});
    ++calls;
  }
  // Each call waits its 100 ms; a spinning line would run thousands of times.
  EXPECT_LE(calls, 10);
  EXPECT_NE(logged.text().find("ERROR ***Exception Port.Read:"), std::string::npos);
}

}  // namespace
}  // namespace qvo
