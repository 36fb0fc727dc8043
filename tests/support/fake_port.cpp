/*
 * Backs a port with an in-memory line: reads drain the scripted input, writes are captured and can
 * trigger replies at once, and waits move the fake clock instead of sleeping. Operations other
 * than close are counted before they do anything, so an injected failure leaves the line's data
 * untouched.
 */
#include "support/fake_port.hpp"

#include <stdexcept>
#include <system_error>

namespace qvo::test {

void FakeBackend::count() {
  ++line_->calls;
  // Equality makes one call fail, not all later ones: with 3, calls 1, 2 and 4 go through.
  if (line_->fail_on_call != 0 && line_->calls == line_->fail_on_call)
    throw std::runtime_error("injected failure");
}

bool FakeBackend::open(const PortSettings&, bool) {
  count();
  ++line_->opens;
  if (line_->fail_open) throw std::runtime_error("injected open failure");
  if (line_->open_errno != 0) throw std::system_error(line_->open_errno, std::generic_category());
  return !line_->refuse_open;
}

void FakeBackend::close(const PortSettings&) {
  ++line_->closes;
  if (line_->fail_close) throw std::runtime_error("injected close failure");
}

bool FakeBackend::write(const PortSettings&, ByteSpan data) {
  count();
  Bytes bytes(data.begin(), data.end());
  line_->written.insert(line_->written.end(), bytes.begin(), bytes.end());
  line_->writes.push_back(bytes);
  // Runs after the capture, so the callback sees this write in the line and its replies are ready
  // for the next read.
  if (line_->on_write) line_->on_write(*line_, bytes);
  return true;
}

Bytes FakeBackend::take(size_t max) {
  Bytes out;
  while (!line_->input.empty() && out.size() < max) {
    out.push_back(line_->input.front());
    line_->input.pop_front();
  }
  return out;
}

Bytes FakeBackend::read(const PortSettings& settings, size_t size) {
  count();
  Bytes out = take(size);
  // A short read costs the whole line timeout, even when some bytes were there.
  if (out.size() < size && line_->time) line_->time->advance(seconds(settings.line_timeout_s));
  return out;
}

Bytes FakeBackend::readAvailable(const PortSettings&, size_t max, Duration wait) {
  count();
  if (line_->input.empty()) {
    if (line_->time) line_->time->advance(wait);
    return {};
  }
  return take(max);
}

size_t FakeBackend::inWaiting(const PortSettings&) {
  count();
  return line_->input.size();
}

std::unique_ptr<Port> makeFakePort(std::shared_ptr<FakeLine> line, const std::string& name,
                                   int baudrate, bool raise) {
  return std::make_unique<Port>(name, std::make_unique<FakeBackend>(std::move(line)), baudrate,
                                false, raise);
}

}  // namespace qvo::test
