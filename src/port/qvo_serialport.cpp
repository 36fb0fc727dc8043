/*
 * Forwards port operations to a backend, remote when the port name has a host part and local
 * otherwise, and applies one failure policy to them. An exception from the backend is logged and,
 * with raise_exception_ on, replaced by a QVOSerialPortException; with it off the caller gets
 * false, zero or no bytes. The constructor fills settings_, the setters change it, and the backend
 * receives it with each operation. Reading and writing need a successful Open first, while the
 * setters do not check for one.
 */
#include "port/qvo_serialport.hpp"

#include <algorithm>
#include <exception>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo {

// Device part before the first '@', host part between the first and the second.
SplitName splitPortName(const std::string& portname) {
  const size_t at = portname.find('@');
  if (at == std::string::npos) return {portname, std::nullopt};
  // Text after a second '@' is dropped: "dev@h:1@x" gives "dev" and "h:1". "dev@" gives an empty
  // host that is still present, so it selects the remote backend.
  const size_t second = portname.find('@', at + 1);
  return {
      portname.substr(0, at),
      portname.substr(at + 1, second == std::string::npos ? std::string::npos : second - at - 1)};
}

namespace {

std::string nameOrNone(const std::optional<std::string>& name) {
  return name ? *name : "None";
}

}  // namespace

Port::Port(const std::string& portname, int baudrate, bool bEmulate9b, bool bRaiseEx)
    : Port(portname, nullptr, baudrate, bEmulate9b, bRaiseEx) {}

Port::Port(const std::string& portname, std::unique_ptr<PortBackend> backend, int baudrate,
           bool bEmulate9b, bool bRaiseEx)
    : raise_exception_(bRaiseEx), backend_(std::move(backend)) {
  const SplitName split = splitPortName(portname);
  settings_.host = split.host;
  requested_device_ = split.device;
  settings_.baudrate = baudrate;
  settings_.b9b = bEmulate9b;
  // The alias is resolved once, here; later Opens reuse the name found, even if the devices have
  // changed since.
  DeviceResolution resolved = resolveDevicePart(split.device, split.host);
  dev_name_ = std::move(resolved.name);
  alias_problem_ = std::move(resolved.problem);
  if (dev_name_) settings_.device = *dev_name_;
  if (!backend_) backend_ = split.host ? makeRemoteLine() : makeLocalLine();
  log::debug(strfmt("Port: Init serial:%s baud:%d", nameOrNone(dev_name_).c_str(), baudrate));
}

Port::~Port() {
  // A destructor is noexcept by default, so an exception thrown on by Close would end the program.
  raise_exception_ = false;
  Close(true);
}

bool Port::Open(bool bForce) {
  port_opened_ = false;
  open_error_.reset();
  // A name that resolved to no port returns false even under the raise policy, and the backend is
  // never asked.
  if (!dev_name_) {
    open_error_ =
        PortError{PortErrorKind::NoSuchAlias, 0,
                  alias_problem_.empty() ? "no port matches " + requested_device_ : alias_problem_};
    return false;
  }
  try {
    port_opened_ = backend_->open(settings_, bForce);
  } catch (const std::exception& e) {
    // Stored before the throw below, so a caller that catches the exception can still read
    // openError().
    open_error_ = portErrorFrom(e);
    qvoProcessException("Port.Open", e.what());
    if (raise_exception_) throw QVOSerialPortException("Can't open port");
    return false;
  }
  // The backend refused without throwing; this too is reported by the return value and
  // openError(), not raised.
  if (!port_opened_)
    open_error_ = backend_->lastRefusal().value_or(
        PortError{PortErrorKind::Other, 0, "the line did not open"});
  return port_opened_;
}

bool Port::isOpened() {
  // Both tests are needed: a remote connection can drop while port_opened_ is still true, and a
  // backend with the default connected() reports true even before Open.
  return backend_->connected() && port_opened_;
}

void Port::Close(bool b_silent) {
  if (!backend_->running()) return;
  try {
    backend_->close(settings_);
    port_opened_ = false;
  } catch (const std::exception& e) {
    // The port counts as closed even when the backend's close failed, so later reads and writes
    // stop at isOpened().
    port_opened_ = false;
    if (!b_silent) qvoProcessException("Port.Close", e.what());
    if (raise_exception_) throw QVOSerialPortException("Close");
    return;
  }
  if (!b_silent) log::info(strfmt("Port %s has been closed!", nameOrNone(dev_name_).c_str()));
}

Bytes Port::Read(size_t size) {
  if (!isOpened()) {
    if (raise_exception_) throw QVOSerialPortException("Port is not open");
    return {};
  }
  Bytes data;
  try {
    if (size > 0) data = backend_->read(settings_, size);
    // Under the raise policy a connection lost by now fails the call, even if the read itself
    // returned.
    if (raise_exception_) backend_->checkConnection(settings_);
  } catch (const std::exception& e) {
    qvoProcessException("Port.Read", e.what());
    if (raise_exception_) throw QVOSerialPortException("Read");
    return {};
  }
  if (log::isEnabledFor(log::INFO))
    log::recordWithDump(log::INFO, strfmt("SerialPort.Read(%s):", settings_.device.c_str()),
                        splitHexBuff(data));
  return data;
}

Bytes Port::ReadAvailable(size_t max, Duration wait) {
  if (!isOpened()) {
    if (raise_exception_) throw QVOSerialPortException("Port is not open");
    return {};
  }
  Bytes data;
  try {
    data = backend_->readAvailable(settings_, max, wait);
    if (raise_exception_) backend_->checkConnection(settings_);
  } catch (const std::exception& e) {
    qvoProcessException("Port.Read", e.what());
    if (raise_exception_) throw QVOSerialPortException("Read");
    return {};
  }
  // Unlike Read, an empty result leaves no record, so a caller polling with short waits does not
  // fill the log.
  if (!data.empty() && log::isEnabledFor(log::INFO))
    log::recordWithDump(log::INFO, strfmt("SerialPort.Read(%s):", settings_.device.c_str()),
                        splitHexBuff(data));
  return data;
}

bool Port::Write(ByteSpan buf) {
  if (!isOpened()) {
    if (raise_exception_) throw QVOSerialPortException("Port is not open");
    return false;
  }
  // Recorded before the write, so the log holds the bytes even when the write fails.
  if (log::isEnabledFor(log::INFO))
    log::recordWithDump(log::INFO, strfmt("SerialPort.Write(%s):", settings_.device.c_str()),
                        splitHexBuff(buf));
  try {
    const bool done = backend_->write(settings_, buf);
    if (raise_exception_) backend_->checkConnection(settings_);
    return done;
  } catch (const std::exception& e) {
    qvoProcessException("Port.Write", e.what());
    if (raise_exception_) throw QVOSerialPortException("Write");
    return false;
  }
}

size_t Port::inWaiting() {
  if (!isOpened()) {
    if (raise_exception_) throw QVOSerialPortException("Port is not open");
    return 0;
  }
  try {
    const size_t n = backend_->inWaiting(settings_);
    if (raise_exception_) backend_->checkConnection(settings_);
    return n;
  } catch (const std::exception& e) {
    qvoProcessException("Port.inWaiting", e.what());
    if (raise_exception_) throw QVOSerialPortException("inWaiting");
    return 0;
  }
}

void Port::setReadTimeout(double val) {
  // Sets both timeouts, which start out different (3.0 and 1.0 seconds), so local and remote lines
  // follow the same value from here on.
  settings_.timeout_s = val;
  settings_.line_timeout_s = val;
  applySettings("Port.setReadTimeout", "setReadTimeout");
}

void Port::setBaudrate(int baud) {
  settings_.baudrate = baud;
  applySettings("Port.setBaudrate", "setBaudrate");
}

void Port::set9bMode(bool mode) {
  settings_.b9b = mode;
  applySettings("Port.set9bMode", "set9bMode");
}

// An open line that refuses a setting (a speed it cannot do, a removed device) fails like the
// other operations do: logged, and raised under the raise policy.
void Port::applySettings(const char* label, const char* message) {
  try {
    // The new value is already in settings_ and stays there if the backend throws, so the next
    // Open uses it.
    backend_->applySettings(settings_);
  } catch (const std::exception& e) {
    qvoProcessException(label, e.what());
    if (raise_exception_) throw QVOSerialPortException(message);
  }
}

void Port::setNetworkResponseTimeout(double resp_timeout) {
  // Nothing to apply: the remote backend reads this value each time it waits for a reply, so the
  // next request uses it.
  settings_.resp_timeout_s = resp_timeout;
}

}  // namespace qvo
