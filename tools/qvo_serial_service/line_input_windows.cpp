#include "line_input.hpp"

namespace qvo::service {

// A COM port's reads are overlapped operations that the loop does not wait on here; the
// line's own reader thread serves it.
std::unique_ptr<LineInput> readOnLoop(boost::asio::io_context&, PortBackend&, const PortSettings&,
                                      LineInput::Forward) {
  return nullptr;
}

}  // namespace qvo::service
