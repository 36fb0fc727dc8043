#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/qvo_aux.hpp"
#include "platform/port_list.hpp"
#include "port/port_error.hpp"

namespace qvo {

class QVOSerialPortException : public QVOIOException {
 public:
  using QVOIOException::QVOIOException;
};

// What a device part names, or why it names no port (empty when the text was simply not
// matched, as "vidpid:" and "uuid:" report it).
struct DeviceResolution {
  std::optional<std::string> name;
  std::string problem{};
};

// Finds the port whose board answers with a board serial ("board:" names); the tool installs
// it, since it takes probing the boards, a layer above the port. An empty function removes it.
// Returns the previous one.
using BoardLocator = std::function<DeviceResolution(const std::string& serial,
                                                    const std::optional<std::string>& host)>;
BoardLocator setBoardLocator(BoardLocator locator);

// Whether `location` is the physical socket that `path` names: the whole location, or its USB
// device without the interface ("1-3.2" names "1-3.2:1.0" and "1-3.2:1.1", not "1-3.2.4:1.0").
bool locationMatches(const std::string& location, const std::string& path);

// Whether the board serial `wanted` names the board serial `serial` (as list --identify shows
// it, "1122334455667788-000042"): the whole serial, hex in either case, or its sequence alone
// ("000042", "42"). nullopt when `wanted` is neither form.
std::optional<bool> boardSerialNames(const std::string& wanted, const std::string& serial);

// What a backend needs to open and drive its line.
struct PortSettings {
  std::string device;
  std::optional<std::string> host;
  int baudrate = 115200;
  bool b9b = false;             // even parity when on
  double timeout_s = 3.0;       // reported read timeout; the remote read wait
  double line_timeout_s = 1.0;  // read timeout of a local line until setReadTimeout
  double resp_timeout_s = 2.0;  // remote request/response wait
};

// A line under the Port facade: a local serial line or a remote service connection.
// Every failure is thrown as an exception (any std::exception); the facade logs it and
// applies the raise policy.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // false: refused without a failure (a remote service said no, or never answered).
  virtual bool open(const PortSettings& settings, bool force) = 0;
  virtual void close(const PortSettings& settings) = 0;
  // Remote: whether the connection to the service is up. Local: always true.
  virtual bool connected() const { return true; }
  // Remote: whether a background thread runs; without one, Close sends and logs nothing.
  virtual bool running() const { return true; }
  // Why the last open returned false without a failure (a service that refused or could not
  // be reached); nullopt when it gave no reason.
  virtual std::optional<PortError> lastRefusal() const { return std::nullopt; }
  // Remote: why the connection was given up after the line opened (a service that flooded
  // it), so that what failed next is not blamed on the board. Local: nullopt.
  virtual std::optional<PortError> connectionLost() const { return std::nullopt; }
  virtual bool write(const PortSettings& settings, ByteSpan data) = 0;
  // Hands the line what it takes at once, never waiting, and returns how many bytes that was
  // (0 when its output queue is full). A line that cannot tell takes nothing: the caller then
  // uses write.
  virtual size_t writeSome(const PortSettings&, ByteSpan) { return 0; }
  // Local: up to `size` bytes within the line's read timeout. Remote: exactly `size` or none.
  virtual Bytes read(const PortSettings& settings, size_t size) = 0;
  // Blocks in the operating system until at least one byte is there (then returns up to `max`
  // of them), `wait` has passed or the user's interrupt came (then returns none).
  virtual Bytes readAvailable(const PortSettings& settings, size_t max, Duration wait) = 0;
  virtual size_t inWaiting(const PortSettings& settings) = 0;
  // POSIX local lines: the open descriptor input arrives on, for a caller that waits for it on
  // an event loop of its own rather than in readAvailable. -1 where there is none.
  virtual int inputDescriptor() { return -1; }
  // Speed, parity or read timeout changed while open.
  virtual void applySettings(const PortSettings&) {}
  // Drops what the system holds for the line and has not sent yet, and wakes a write waiting
  // for room; safe to call from another thread while a write is under way (the serial service
  // stops that way). Nothing where there is no such queue.
  virtual void discardOutput() {}
  // Remote: fails when the connection is gone (connection check); the facade runs it only
  // under the raise policy, as without it the check does nothing. Local: nothing.
  virtual void checkConnection(const PortSettings&) {}
};

// Byte transport to one serial device, local ("/dev/ttyUSB0") or remote ("dev@host:port").
// Device parts may be aliases: "vidpid:<id>[#index]", "uuid:<serial>[#index]", "path:<usb path>",
// "board:<board serial>", or a listed name escaped as "line:..." (listedDevicePart).
class Port {
 public:
  Port(const std::string& portname, int baudrate = 115200, bool bEmulate9b = false,
       bool bRaiseEx = false);
  // Tests: the same facade over an injected backend (name parsing still applies).
  Port(const std::string& portname, std::unique_ptr<PortBackend> backend, int baudrate = 115200,
       bool bEmulate9b = false, bool bRaiseEx = false);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool Open(bool bForce = false);
  bool isOpened();
  void Close(bool b_silent = false);
  Bytes Read(size_t size);
  bool Write(ByteSpan buf);
  size_t inWaiting();
  // The deadline-bound receive of the link layers: blocks until bytes arrive (returns up to
  // `max`), `wait` passes or the user interrupts (returns none). Same policy as Read.
  Bytes ReadAvailable(size_t max, Duration wait);

  void setReadTimeout(double val);
  double getReadTimeout() const { return settings_.timeout_s; }
  void setBaudrate(int baud);
  void set9bMode(bool mode);
  void setNetworkResponseTimeout(double resp_timeout);
  void setRaiseException(bool on) { raise_exception_ = on; }
  bool raiseException() const { return raise_exception_; }

  const std::optional<std::string>& devName() const { return dev_name_; }
  // Why the last Open failed; nullopt after a successful Open (and before any).
  const std::optional<PortError>& openError() const { return open_error_; }
  // See PortBackend::connectionLost.
  std::optional<PortError> connectionLost() const {
    return backend_ ? backend_->connectionLost() : std::nullopt;
  }
  const std::optional<std::string>& host() const { return settings_.host; }
  int baudrate() const { return settings_.baudrate; }

  static std::vector<PortRecord> portList(const std::optional<std::string>& host = std::nullopt,
                                          std::optional<int64_t> vidpid_filter = std::nullopt);
  static std::vector<std::string> portListByUUID(
      const std::string& uuid, const std::optional<std::string>& host = std::nullopt);
  static std::optional<std::string> portByUUID(
      const std::string& uuid, const std::optional<std::string>& host = std::nullopt);
  static std::optional<std::string> portNameFromAlias(
      const std::string& alias, const std::optional<std::string>& host = std::nullopt);
  // portNameFromAlias with the reason when there is no name. Besides the aliases above:
  // "path:<location>" (see locationMatches) and "board:<board serial>" (see BoardLocator) name
  // exactly one port: none or several is a problem, never a pick.
  static DeviceResolution resolveDevicePart(const std::string& alias,
                                            const std::optional<std::string>& host = std::nullopt);
  static std::optional<PortRecord> portMetadata(const std::string& porturl);

 private:
  void applySettings(const char* label, const char* message);

  std::optional<std::string> dev_name_;
  std::string requested_device_;  // the device part as given, before alias resolution
  std::string alias_problem_;     // why it names no port, when it says
  std::optional<PortError> open_error_;
  PortSettings settings_;
  bool raise_exception_ = false;
  bool port_opened_ = false;
  std::unique_ptr<PortBackend> backend_;
};

// Backends, chosen by the facade from the name.
std::unique_ptr<PortBackend> makeLocalLine();
std::unique_ptr<PortBackend> makeRemoteLine();
// The remote host's port list (the "info" exchange), or nullopt.
std::optional<std::vector<PortRecord>> extractHostInfo(const std::string& host);
// The same with why it did not come, where the connection said (a refused handshake).
struct HostListing {
  std::optional<std::vector<PortRecord>> records;
  std::optional<PortError> failure;
};
HostListing fetchHostListing(const std::string& host);
// The local system's serial ports, in the order the system gives them, then the lines that
// QVO_EXTRA_PORTS names (see withExtraPorts).
std::vector<PortRecord> localPortList();
// `records` followed by a record for each device of `path_list` (device paths separated by
// `separator`) that they do not hold yet: a line made with socat or ser2net, or a simulator's
// pseudo-terminal, which the system's enumeration never lists. Such a record is not a USB
// device. Empty entries are skipped, and so is an entry for which `problem` gives a text (a
// path that is not there or no character device), with a WARNING record naming it.
using ExtraPortProblem = std::function<std::string(const std::string& name)>;
std::vector<PortRecord> withExtraPorts(std::vector<PortRecord> records, std::string_view path_list,
                                       char separator, const ExtraPortProblem& problem = {});

// Replaces the system enumeration behind localPortList (tests without USB hardware); an empty
// function restores it. Returns the previous lister.
using PortLister = std::function<std::vector<PortRecord>()>;
PortLister setLocalPortLister(PortLister lister);

// A name from a port listing as the device part of a port name: the name itself, or, when it
// could read as something else (an at sign, a hash, an alias prefix, a control character, bytes
// that are not UTF-8), "line:" and the name with those bytes as %XX. A "line:" device part names
// exactly the line so listed, on the host it is given with, and is never resolved as an alias.
std::string listedDevicePart(const std::string& name);

// A port name split at its at signs: the device part, and the host part when there is one.
struct SplitName {
  std::string device;
  std::optional<std::string> host;
};
SplitName splitPortName(const std::string& portname);

// An integer literal of a port name: optional sign, then 0x/0o/0b and their digits (prefix
// letters in either case) or decimal digits without leading zeros. nullopt when malformed.
std::optional<int64_t> parseIntLiteral(std::string_view text);

}  // namespace qvo
