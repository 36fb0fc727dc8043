// Remote serial lines are not available in this build: opening one fails with a clear error.
#include <stdexcept>

#include "common/qvo_serialport.hpp"

namespace qvo {

namespace {
// Stands in for a remote backend: creating one succeeds, and the failure surfaces as an exception
// from open().
class RemoteUnavailable final : public PortBackend {
 public:
  bool open(const PortSettings& s, bool) override {
    // Names the port as device@host; a missing host leaves nothing after the '@'.
    throw std::runtime_error("remote serial ports (" + s.device + "@" + s.host.value_or("") +
                             ") are not supported by this build");
  }
  // Does nothing rather than throw, so a caller may close after a failed open().
  void close(const PortSettings&) override {}
  bool write(const PortSettings&, ByteSpan) override { throw std::runtime_error("not open"); }
  Bytes read(const PortSettings&, size_t) override { throw std::runtime_error("not open"); }
  Bytes readAvailable(const PortSettings&, size_t, Duration) override {
    throw std::runtime_error("not open");
  }
  size_t inWaiting(const PortSettings&) override { throw std::runtime_error("not open"); }
};
}  // namespace

std::unique_ptr<PortBackend> makeRemoteLine() { return std::make_unique<RemoteUnavailable>(); }

// Returns nullopt rather than an empty list, and does not throw as open() does.
std::optional<std::vector<PortRecord>> extractHostInfo(const std::string&) { return std::nullopt; }

}  // namespace qvo
