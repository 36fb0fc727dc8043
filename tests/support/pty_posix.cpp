/*
 * Makes a raw pseudo-terminal pair and moves bytes over its master side: writes go on until
 * everything is out, reads stop at a deadline. Either side can be closed early, and the destructor
 * closes what is left.
 */
#include "support/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qvo::test {

Pty::Pty() {
  termios raw{};
  // Raw settings keep the terminal layer from echoing or translating bytes.
  cfmakeraw(&raw);
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  slave_path_ = name;
}

Pty::~Pty() {
  closeMaster();
  closeSlave();
}

void Pty::write(ByteSpan bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "pty write");
    done += static_cast<size_t>(n);
  }
}

Bytes Pty::read(size_t count, Duration wait) {
  const TimePoint deadline = Clock::now() + wait;
  Bytes out;
  while (out.size() < count) {
    // Rounded up, so 0.4 ms left still gives a 1 ms poll instead of ending the read early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second call harmless, which the destructor relies on after an early close.
  master_ = -1;
}

void Pty::closeSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

}  // namespace qvo::test
