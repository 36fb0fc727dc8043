// Placeholder until the local line lands.
#include <stdexcept>

#include "common/qvo_serialport.hpp"

namespace qvo {

namespace {
// Backend whose operations throw, except close(); since open() never succeeds, no line is ever
// held.
class Unavailable final : public PortBackend {
 public:
  bool open(const PortSettings&, bool) override { throw std::runtime_error("not built yet"); }
  // There is nothing to release, so cleanup after a failed open() passes quietly.
  void close(const PortSettings&) override {}
  bool write(const PortSettings&, ByteSpan) override { throw std::runtime_error("not built yet"); }
  Bytes read(const PortSettings&, size_t) override { throw std::runtime_error("not built yet"); }
  Bytes readAvailable(const PortSettings&, size_t, Duration) override {
    throw std::runtime_error("not built yet");
  }
  size_t inWaiting(const PortSettings&) override { throw std::runtime_error("not built yet"); }
};
}  // namespace

// Construction does not throw; a caller meets the error at its first open, read, write or
// inWaiting.
std::unique_ptr<PortBackend> makeLocalLine() { return std::make_unique<Unavailable>(); }

}  // namespace qvo
