#pragma once
#include <optional>
#include <string>

#include "common/qvo_aux.hpp"

namespace pomelo {

// The shared air on this machine: a directory in which each simulator binds a datagram socket
// of its own; a transmission is a datagram to every other socket there. Linux only, like the
// simulator's terminal.
class AirSocket {
 public:
  // Joins the air in `dir` (made, private, when missing). On failure `error` says why: a
  // directory that another user could write is refused, since anyone able to place a socket
  // there could speak on the air.
  static std::optional<AirSocket> join(const std::string& dir, std::string& error);
  AirSocket(AirSocket&& other) noexcept;
  AirSocket& operator=(AirSocket&&) = delete;
  ~AirSocket();

  int fd() const { return fd_; }
  // Sends to every other simulator on the air; a full or vanished one misses the datagram.
  void broadcast(qvo::ByteSpan datagram);
  // The next datagram waiting, without blocking.
  std::optional<qvo::Bytes> receive();

 private:
  AirSocket(int fd, std::string dir, std::string name);

  int fd_ = -1;
  std::string dir_;
  std::string name_;  // this simulator's socket in dir_
};

}  // namespace pomelo
