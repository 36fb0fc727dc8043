#include "port/serial_line_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt_posix.hpp"
#include "platform/line_holders_posix.hpp"

#if __has_include(<linux/serial.h>)
#include <linux/serial.h>
#endif

namespace qvo {

namespace {

using boost::asio::serial_port_base;

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// EBUSY whichever way the holder showed itself, so callers can tell this cause from the others.
[[noreturn]] void throwInUse(const std::string& device) {
  throw std::system_error(EBUSY, std::generic_category(), device + " is in use by another program");
}

// Milliseconds left until `deadline`, rounded up so that poll never wakes early for good.
int remainingMs(TimePoint deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Blocks until the deadline or the user's interrupt, without a line to watch.
void waitOut(TimePoint deadline) {
  for (;;) {
    pollfd intr{interruptFd(), POLLIN, 0};
    const int ms = remainingMs(deadline);
    if (ms == 0) return;
    const int rc = ::poll(&intr, intr.fd >= 0 ? 1 : 0, ms);
    if (rc > 0) return;
    if (rc < 0 && errno != EINTR) return;
  }
}

}  // namespace

int SerialLine::fd() {
  return port_.native_handle();
}

bool SerialLine::open(const PortSettings& settings, bool) {
  release();
  hung_up_ = false;
  const int line = openExclusive(settings.device);
  try {
    makeRaw(line);
    port_.assign(line);
  } catch (...) {
    releaseDescriptor(line);
    throw;
  }
  try {
    configure(settings);
  } catch (...) {
    release();
    throw;
  }
  requestLowLatency(settings.device);
  return true;
}

// USB adapters (FTDI's above all) hold received bytes for their latency timer, up to 16 ms per
// reply, unless the driver is asked for low latency. A line that cannot do it still serves.
void SerialLine::requestLowLatency(const std::string& device) {
#ifdef TIOCGSERIAL
  serial_struct serial{};
  if (::ioctl(fd(), TIOCGSERIAL, &serial) == 0) {
    if (serial.flags & ASYNC_LOW_LATENCY) return;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd(), TIOCSSERIAL, &serial) == 0) return;
  }
  log::debug(strfmt("%s: no low-latency mode: %s", device.c_str(), std::strerror(errno)));
#else
  log::debug(device + ": no low-latency mode on this system");
#endif
}

// A second user of the line would corrupt an upgrade, so the line is taken for this process
// alone, and every check comes before anything of the line is changed, so that a line held
// elsewhere is left exactly as its holder set it. The descriptor is opened here rather than by
// Asio, whose open sets the line's modes at once.
int SerialLine::openExclusive(const std::string& device) {
  const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0 && errno == EBUSY) throwInUse(device);  // TIOCEXCL, for a user other than root
  if (line < 0) throwErrno("open");
  try {
    claimDevice(line, device);
  } catch (...) {
    releaseDescriptor(line);
    throw;
  }
  return line;
}

// Three holders to respect: another run of ours on any node of the device (the device lock),
// any program that locks this node (flock, which also binds root), and any program that made
// the terminal exclusive (TIOCEXCL, which root's open passes through, so it is asked for).
void SerialLine::claimDevice(int line, const std::string& device) {
  struct stat st {};
  if (::fstat(line, &st) != 0) throwErrno("fstat");
  if (S_ISCHR(st.st_mode)) {
    const auto outcome = device_lock_.tryLock(st);
    if (outcome == DeviceLock::Outcome::Held) throwInUse(device);
    if (outcome == DeviceLock::Outcome::NoLockFile)
      log::warning(device + ": no device lock file (" + device_lock_.cause() +
                   "); only this node is locked");
  }
  if (::flock(line, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throwInUse(device);
    throwErrno("flock");
  }
  if (exclusiveFlagSet(line, device)) {
    // Our lock was free, so no run of ours holds the line now. A pseudo-terminal keeps the
    // flag while its other end stays open, so a run of ours that was killed leaves it behind;
    // that flag is cleared when no process but the pseudo-terminal's owner holds the line,
    // one set by a process that still holds it is respected.
    const auto pty_index = ptySlaveIndex(st.st_rdev);
    const LineQuery query{.rdev = st.st_rdev,
                          .pty_index = pty_index,
                          .pty_instance = pty_index ? std::optional(st.st_dev) : std::nullopt,
                          .self = ::getpid(),
                          .own_fd = line};
    if (lineHeldByAnotherProcess(query) != false) throwInUse(device);
    if (::ioctl(line, TIOCNXCL) != 0) throwErrno("TIOCNXCL");
    log::warning(device +
                 ": exclusive-use flag left set by a run that ended without clearing it (our lock "
                 "was free and no other process holds the line); cleared");
  }
  // Known before the flag is set, so that an end of the process between the two clears it.
  holdExclusiveLine(line);
  if (::ioctl(line, TIOCEXCL) != 0) {
    dropExclusiveLine(line);
    throwErrno("TIOCEXCL");
  }
  set_exclusive_ = true;
}

// Whether some process made the terminal exclusive. Some systems cannot tell (qemu-user,
// old kernels: ENOSYS, ENOTTY); the check is then skipped, as the open itself is the guard.
bool SerialLine::exclusiveFlagSet(int line, const std::string& device) {
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (::ioctl(line, TIOCGEXCL, &exclusive) == 0) return exclusive != 0;
  log::debug(device + ": cannot ask the line's exclusive-use flag (" + std::strerror(errno) +
             "); check skipped");
#else
  log::debug(device + ": no exclusive-use flag to ask on this system; check skipped");
#endif
  return false;
}

// The modes Asio's own open sets: raw bytes, no echo, no signals, receiver on, modem lines
// ignored.
void SerialLine::makeRaw(int line) {
  termios modes{};
  if (::tcgetattr(line, &modes) != 0) throwErrno("tcgetattr");
  ::cfmakeraw(&modes);
  modes.c_iflag |= IGNPAR;
  modes.c_cflag |= CREAD | CLOCAL;
  if (::tcsetattr(line, TCSANOW, &modes) != 0) throwErrno("tcsetattr");
}

// The terminal's exclusive flag would outlive the descriptor while the other side keeps the
// terminal (a pty's master), so it is cleared before closing, but only when it was ours.
void SerialLine::clearOwnExclusiveFlag() {
  if (set_exclusive_ && port_.is_open()) {
    ::ioctl(fd(), TIOCNXCL);
    dropExclusiveLine(fd());
  }
  set_exclusive_ = false;
}

// For a descriptor not yet handed to Asio. Closing drops the flock.
void SerialLine::releaseDescriptor(int line) {
  if (set_exclusive_) {
    ::ioctl(line, TIOCNXCL);
    dropExclusiveLine(line);
  }
  set_exclusive_ = false;
  ::close(line);
  device_lock_.unlock();
}

void SerialLine::release() {
  clearOwnExclusiveFlag();
  boost::system::error_code ignored;
  if (port_.is_open()) port_.close(ignored);
  device_lock_.unlock();
}

void SerialLine::configure(const PortSettings& settings) {
  port_.set_option(serial_port_base::baud_rate(static_cast<unsigned>(settings.baudrate)));
  port_.set_option(serial_port_base::character_size(8));
  port_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one));
  port_.set_option(serial_port_base::parity(settings.b9b ? serial_port_base::parity::even
                                                         : serial_port_base::parity::none));
  port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none));
  applied_baudrate_ = settings.baudrate;
  applied_b9b_ = settings.b9b;
}

// The read timeout needs nothing from the line; only speed and parity are set on it.
void SerialLine::applySettings(const PortSettings& settings) {
  if (!port_.is_open()) return;
  if (settings.baudrate != applied_baudrate_ || settings.b9b != applied_b9b_) configure(settings);
}

void SerialLine::close(const PortSettings&) {
  hung_up_ = false;
  if (!port_.is_open()) return;
  clearOwnExclusiveFlag();
  boost::system::error_code ec;
  port_.close(ec);
  device_lock_.unlock();
  if (ec) boost::asio::detail::throw_error(ec, "close");
}

void SerialLine::hangUp(const char* what, const char* why) {
  hung_up_ = true;
  throw std::runtime_error(std::string(what) + ": " + why);
}

// A line that has hung up fails every read, but only once the read's own wait is over: a
// caller that keeps reading (with the raise policy off) is paced by its deadlines, not spun.
void SerialLine::failIfHungUp(TimePoint deadline) {
  if (!hung_up_) return;
  waitOut(deadline);
  throw std::runtime_error("read: device disconnected");
}

// True when the line has input; false at the deadline or on the user's interrupt.
bool SerialLine::waitReadable(TimePoint deadline) {
  for (;;) {
    pollfd fds[2] = {{fd(), POLLIN, 0}, {interruptFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    const int rc = ::poll(fds, count, remainingMs(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throwErrno("poll");
    }
    if (fds[0].revents & POLLIN) return true;
    if (fds[0].revents & kHangUpEvents) hangUp("read");
    if (count == 2 && fds[1].revents != 0) return false;
    if (rc == 0 && Clock::now() >= deadline) return false;
  }
}

void SerialLine::appendAvailable(Bytes& out, size_t max) {
  uint8_t chunk[4096];
  const ssize_t n = ::read(fd(), chunk, std::min(max, sizeof chunk));
  const int error = errno;
  if (n > 0) {
    out.insert(out.end(), chunk, chunk + n);
    return;
  }
  if (n == 0) hangUp("read");
  if (error == EAGAIN || error == EINTR) return;
  // A line whose reads fail (EIO after an unplug, ENODEV...) is gone for good.
  hangUp("read", std::strerror(error));
}

Bytes SerialLine::read(const PortSettings& settings, size_t size) {
  const TimePoint deadline = deadlineAfter(settings.line_timeout_s);
  failIfHungUp(deadline);
  Bytes out;
  while (out.size() < size && waitReadable(deadline)) appendAvailable(out, size - out.size());
  return out;
}

Bytes SerialLine::readAvailable(const PortSettings&, size_t max, Duration wait) {
  const TimePoint deadline = deadlineAfter(wait);
  failIfHungUp(deadline);
  Bytes out;
  if (max == 0) return out;
  while (out.empty() && waitReadable(deadline)) appendAvailable(out, max);
  return out;
}

size_t SerialLine::inWaiting(const PortSettings&) {
  if (hung_up_) hangUp("inWaiting");
  pollfd p{fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & kHangUpEvents)) hangUp("inWaiting");
  int count = 0;
  if (::ioctl(fd(), FIONREAD, &count) != 0) throwErrno("inWaiting");
  return static_cast<size_t>(count);
}

// No write timeout: waits until the system has taken every byte. Only a line that takes
// nothing for kWriteStall fails, so a peer that never drains cannot block the tool forever.
// Room is looked for again at least every kWriteRecheck: a pseudo-terminal whose output was
// discarded (discardOutput, from another thread) has room without waking its writer.
void SerialLine::waitWritable(TimePoint stall_deadline) {
  if (Clock::now() >= stall_deadline) throw std::runtime_error("write: the line takes no data");
  const TimePoint until = std::min(stall_deadline, Clock::now() + kWriteRecheck);
  pollfd p{fd(), POLLOUT, 0};
  if (::poll(&p, 1, remainingMs(until)) < 0) {
    if (errno == EINTR) return;
    throwErrno("poll");
  }
  if (p.revents & kHangUpEvents) hangUp("write");
}

bool SerialLine::write(const PortSettings&, ByteSpan data) {
  if (hung_up_) hangUp("write");
  size_t done = 0;
  TimePoint stall_deadline = Clock::now() + kWriteStall;
  while (done < data.size()) {
    const ssize_t n = ::write(fd(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stall_deadline = Clock::now() + kWriteStall;
    } else if (n == 0 || errno == EAGAIN) {
      waitWritable(stall_deadline);
    } else if (errno == EIO || errno == ENXIO || errno == ENODEV) {
      hangUp("write", std::strerror(errno));
    } else if (errno != EINTR) {
      throwErrno("write");
    }
  }
  return true;
}

// The driver's output buffer is emptied, which also wakes a write that waits for room (a
// real UART's close would otherwise wait for the buffer to drain, up to 30 s).
void SerialLine::discardOutput() {
  if (port_.is_open()) ::tcflush(fd(), TCOFLUSH);
}

// The descriptor is non-blocking, so one write takes what fits and returns.
size_t SerialLine::writeSome(const PortSettings&, ByteSpan data) {
  if (hung_up_) hangUp("write");
  for (;;) {
    const ssize_t n = ::write(fd(), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN) return 0;
    if (errno == EIO || errno == ENXIO || errno == ENODEV) hangUp("write", std::strerror(errno));
    if (errno != EINTR) throwErrno("write");
  }
}

std::unique_ptr<PortBackend> makeLocalLine() {
  return std::make_unique<SerialLine>();
}

}  // namespace qvo
