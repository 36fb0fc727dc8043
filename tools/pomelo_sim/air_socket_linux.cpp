/*
 * Lets simulator processes on one machine exchange datagrams through a shared directory, in which
 * each joined process binds a Unix socket named after its process id. Joining first checks the
 * directory, then binds, and the object owns both the descriptor and the socket file until it is
 * destroyed. Sending walks the directory and addresses each other socket in turn, so the directory
 * listing is the member list. Neither sending nor receiving waits, and a frame that a peer cannot
 * take is lost for that peer.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "air_socket.hpp"
#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace pomelo {

namespace {

constexpr const char* kSuffix = ".air";
constexpr size_t kMaxDatagram = 512;

std::optional<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below includes the terminating zero, so a path that fills sun_path exactly is already
  // too long: with its 108 bytes on Linux, 107 characters still fit.
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The directory must be ours and writable by nobody else; a missing one is made so.
std::optional<std::string> checkDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return qvo::strfmt("cannot make the air directory %s: %s", dir.c_str(), std::strerror(errno));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a directory fails the directory test
  // below.
  if (::lstat(dir.c_str(), &st) != 0)
    return qvo::strfmt("cannot read the air directory %s: %s", dir.c_str(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return qvo::strfmt("the air %s is not a directory", dir.c_str());
  if (st.st_uid != ::geteuid())
    return qvo::strfmt("the air directory %s belongs to another user", dir.c_str());
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return qvo::strfmt(
        "the air directory %s can be written by other users (mode %03o); use one that only you "
        "can write",
        dir.c_str(), static_cast<unsigned>(st.st_mode & 0777));
  return std::nullopt;
}

bool isAirName(const char* name) {
  const size_t n = std::strlen(name), s = std::strlen(kSuffix);
  // The length test comes first because n - s would wrap around for a name shorter than the
  // suffix; a bare ".air" is refused too.
  return n > s && std::strcmp(name + n - s, kSuffix) == 0;
}

}  // namespace

std::optional<AirSocket> AirSocket::join(const std::string& dir, std::string& error) {
  if (auto problem = checkDirectory(dir)) {
    error = *problem;
    return std::nullopt;
  }
  const std::string name = qvo::strfmt("%ld%s", static_cast<long>(::getpid()), kSuffix);
  const auto addr = addressOf(dir + "/" + name);
  if (!addr) {
    error = "the air directory's path is too long for a socket: " + dir;
    return std::nullopt;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = qvo::strfmt("cannot make a socket: %s", std::strerror(errno));
    return std::nullopt;
  }
  ::unlink(addr->sun_path);  // left by an earlier process of the same id
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    error = qvo::strfmt("cannot join the air in %s: %s", dir.c_str(), std::strerror(errno));
    ::close(fd);
    return std::nullopt;
  }
  return AirSocket(fd, dir, name);
}

AirSocket::AirSocket(int fd, std::string dir, std::string name)
    : fd_(fd), dir_(std::move(dir)), name_(std::move(name)) {}

// The source is left with -1, which makes its destructor return early instead of closing the
// descriptor and removing the socket file that now belong to this object.
AirSocket::AirSocket(AirSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)) {}

AirSocket::~AirSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink((dir_ + "/" + name_).c_str());
}

void AirSocket::broadcast(qvo::ByteSpan datagram) {
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    if (!isAirName(entry->d_name) || name_ == entry->d_name) continue;
    const std::string path = dir_ + "/" + entry->d_name;
    const auto addr = addressOf(path);
    if (!addr) continue;
    // A peer with a full queue gives an error here rather than holding up the peers after it in
    // the directory.
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    if (n >= 0) continue;
    if (errno == ECONNREFUSED) {
      ::unlink(path.c_str());  // a simulator that ended without leaving the air
      qvo::log::info("air: removed the socket of a simulator that is gone: " + path);
    } else {
      qvo::log::debug(
          qvo::strfmt("air: %s missed a frame: %s", path.c_str(), std::strerror(errno)));
    }
  }
  ::closedir(d);
}

std::optional<qvo::Bytes> AirSocket::receive() {
  uint8_t buf[kMaxDatagram];
  // A datagram longer than the buffer is cut to 512 bytes. An empty queue and a real error both
  // end as nullopt, while an empty datagram gives empty Bytes.
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  return qvo::Bytes(buf, buf + n);
}

}  // namespace pomelo
