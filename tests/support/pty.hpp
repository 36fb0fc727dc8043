#pragma once
#include <string>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"

namespace qvo::test {

// A raw pseudo-terminal pair: the test plays the device on the master side, the code under
// test opens the slave by its path. The slave stays open here too, so the master does not see
// a hang-up while the port under test closes and reopens.
class Pty {
 public:
  Pty();  // throws std::runtime_error when no pty can be made
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }  // the same line as the one the port opens
  const std::string& slavePath() const { return slave_path_; }

  // Writes all bytes to the master side.
  void write(ByteSpan bytes);
  // Reads from the master side until `count` bytes came or `wait` has passed.
  Bytes read(size_t count, Duration wait = std::chrono::seconds(2));
  // The device goes away: the slave side sees a hang-up.
  void closeMaster();
  void closeSlave();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace qvo::test
