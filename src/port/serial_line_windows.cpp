// The local serial line on Windows: a COM port handle opened for overlapped I/O. Every read
// waits in WaitForMultipleObjects for the line or the user's interrupt, bounded by the caller's
// deadline; nothing polls.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/strfmt.hpp"
#include "platform/interrupt_windows.hpp"
#include "platform/windows_port_names.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo {

namespace {

// A write that the system takes no byte of for this long fails instead of blocking forever.
constexpr Duration kWriteStall = std::chrono::seconds(10);

std::string win32Text(DWORD code) {
  char buffer[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? strfmt("error %lu", static_cast<unsigned long>(code)) : text;
}

[[noreturn]] void throwWin32(const char* what, DWORD code = ::GetLastError()) {
  throw std::runtime_error(std::string(what) + ": " + win32Text(code));
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends early for good.
DWORD remainingMs(TimePoint deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Blocks until the deadline or the user's interrupt, without a line to watch.
void waitOut(TimePoint deadline) {
  HANDLE interrupt = static_cast<HANDLE>(interruptEvent());
  if (interrupt)
    ::WaitForSingleObject(interrupt, remainingMs(deadline));
  else
    ::Sleep(remainingMs(deadline));
}

class Event {
 public:
  Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!handle_) throwWin32("CreateEvent");
  }
  ~Event() { ::CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class SerialLine final : public PortBackend {
 public:
  ~SerialLine() override { release(); }
  bool open(const PortSettings& settings, bool force) override;
  void close(const PortSettings& settings) override;
  bool write(const PortSettings& settings, ByteSpan data) override;
  Bytes read(const PortSettings& settings, size_t size) override;
  Bytes readAvailable(const PortSettings& settings, size_t max, Duration wait) override;
  size_t inWaiting(const PortSettings& settings) override;
  void applySettings(const PortSettings& settings) override;
  void discardOutput() override;

 private:
  void release();
  void configure(const PortSettings& settings);
  void setModemLines();
  void failIfHungUp(TimePoint deadline);
  [[noreturn]] void hangUp(const char* what, const std::string& why = "device disconnected");
  // Up to `max` bytes once at least one is there; none at the deadline or on an interrupt.
  Bytes readSome(size_t max, TimePoint deadline);
  Bytes readQueued(size_t max);
  Bytes readFirst(TimePoint deadline);
  Bytes finishRead(OVERLAPPED& ov, Bytes& buffer);
  void writeChunk(ByteSpan chunk);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> hung_up_{false};  // the serial service reads and writes from two threads
  int applied_baudrate_ = 0;
  bool applied_b9b_ = false;
};

// Share mode 0 takes the line for this process alone: a second opener gets "access denied",
// the way a held line shows itself on Windows.
bool SerialLine::open(const PortSettings& settings, bool) {
  release();
  hung_up_ = false;
  const std::string path = win32DevicePath(settings.device);
  handle_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      throw std::system_error(EBUSY, std::generic_category(),
                              settings.device + " is in use by another program");
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      throw std::system_error(ENOENT, std::generic_category(), "open");
    throwWin32("open", error);
  }
  try {
    configure(settings);
    // No timeouts of the driver's own: a read ends when it has every byte it asked for, and
    // readSome asks only for bytes that are there or for one it waits for with the caller's
    // deadline. The "return at once once a byte is there" setting (MAXDWORD, MAXDWORD, n) is
    // not honoured by every driver: wine's COM ports wait for the whole buffer instead.
    COMMTIMEOUTS timeouts{0, 0, 0, 0, 0};
    if (!::SetCommTimeouts(handle_, &timeouts)) throwWin32("SetCommTimeouts");
    setModemLines();
  } catch (...) {
    release();
    throw;
  }
  return true;
}

void SerialLine::release() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  ::CancelIoEx(handle_, nullptr);
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

// DTR and RTS up, as a POSIX open leaves them. Drivers without modem lines (and wine's ports on
// pseudo-terminals) answer ERROR_NOT_SUPPORTED: nothing to raise there, not a failure.
void SerialLine::setModemLines() {
  for (DWORD function : {SETDTR, SETRTS}) {
    if (!::EscapeCommFunction(handle_, function) && ::GetLastError() != ERROR_NOT_SUPPORTED)
      throwWin32("EscapeCommFunction");
  }
}

void SerialLine::configure(const PortSettings& settings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle_, &dcb)) throwWin32("GetCommState");
  dcb.BaudRate = static_cast<DWORD>(settings.baudrate);
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  dcb.Parity = settings.b9b ? EVENPARITY : NOPARITY;
  dcb.fParity = settings.b9b ? TRUE : FALSE;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(handle_, &dcb)) throwWin32("SetCommState");
  applied_baudrate_ = settings.baudrate;
  applied_b9b_ = settings.b9b;
}

void SerialLine::applySettings(const PortSettings& settings) {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (settings.baudrate != applied_baudrate_ || settings.b9b != applied_b9b_) configure(settings);
}

void SerialLine::close(const PortSettings&) {
  hung_up_ = false;
  release();
}

void SerialLine::hangUp(const char* what, const std::string& why) {
  hung_up_ = true;
  throw std::runtime_error(std::string(what) + ": " + why);
}

void SerialLine::failIfHungUp(TimePoint deadline) {
  if (!hung_up_) return;
  waitOut(deadline);
  throw std::runtime_error("read: device disconnected");
}

// Up to `max` bytes: those already queued, or else the first one to arrive before the deadline
// or the interrupt and whatever came with it.
Bytes SerialLine::readSome(size_t max, TimePoint deadline) {
  const size_t cap = std::min<size_t>(max, 4096);
  Bytes out = readQueued(cap);
  if (!out.empty()) return out;
  out = readFirst(deadline);
  if (out.empty() || cap == 1) return out;
  const Bytes rest = readQueued(cap - 1);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Only bytes the driver holds already are asked for, so the read completes at once.
Bytes SerialLine::readQueued(size_t max) {
  const size_t queued = std::min(max, inWaiting(PortSettings{}));
  if (queued == 0) return {};
  Event done;
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  Bytes buffer(queued);
  if (!::ReadFile(handle_, buffer.data(), static_cast<DWORD>(queued), nullptr, &ov) &&
      ::GetLastError() != ERROR_IO_PENDING)
    hangUp("read", win32Text(::GetLastError()));
  return finishRead(ov, buffer);
}

// One byte, waited for in the OS until the deadline or the user's interrupt. A read still
// pending then is cancelled; a byte that arrived before the cancellation took hold is kept.
Bytes SerialLine::readFirst(TimePoint deadline) {
  Event done;
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  Bytes buffer(1);
  if (!::ReadFile(handle_, buffer.data(), 1, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
    hangUp("read", win32Text(::GetLastError()));
  HANDLE waits[2] = {done.get(), static_cast<HANDLE>(interruptEvent())};
  const DWORD count = waits[1] ? 2 : 1;
  if (::WaitForMultipleObjects(count, waits, FALSE, remainingMs(deadline)) != WAIT_OBJECT_0)
    ::CancelIoEx(handle_, &ov);
  return finishRead(ov, buffer);
}

Bytes SerialLine::finishRead(OVERLAPPED& ov, Bytes& buffer) {
  DWORD n = 0;
  if (!::GetOverlappedResult(handle_, &ov, &n, TRUE)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_OPERATION_ABORTED) hangUp("read", win32Text(error));
  }
  buffer.resize(n);
  return std::move(buffer);
}

Bytes SerialLine::read(const PortSettings& settings, size_t size) {
  const TimePoint deadline = deadlineAfter(settings.line_timeout_s);
  failIfHungUp(deadline);
  Bytes out;
  while (out.size() < size && Clock::now() < deadline) {
    const Bytes some = readSome(size - out.size(), deadline);
    if (some.empty() && interruptEvent() &&
        ::WaitForSingleObject(static_cast<HANDLE>(interruptEvent()), 0) == WAIT_OBJECT_0)
      break;
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

Bytes SerialLine::readAvailable(const PortSettings&, size_t max, Duration wait) {
  const TimePoint deadline = deadlineAfter(wait);
  failIfHungUp(deadline);
  if (max == 0) return {};
  return readSome(max, deadline);
}

size_t SerialLine::inWaiting(const PortSettings&) {
  if (hung_up_) hangUp("inWaiting");
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle_, &errors, &status))
    hangUp("inWaiting", win32Text(::GetLastError()));
  return status.cbInQue;
}

// Each chunk is about a second of the line's time, so a line that takes nothing for
// kWriteStall fails while a slow one that keeps taking bytes does not.
void SerialLine::writeChunk(ByteSpan chunk) {
  Event done;
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  if (!::WriteFile(handle_, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &ov) &&
      ::GetLastError() != ERROR_IO_PENDING)
    hangUp("write", win32Text(::GetLastError()));
  const auto stall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kWriteStall);
  if (::WaitForSingleObject(done.get(), static_cast<DWORD>(stall_ms.count())) != WAIT_OBJECT_0) {
    ::CancelIoEx(handle_, &ov);
    DWORD ignored = 0;
    ::GetOverlappedResult(handle_, &ov, &ignored, TRUE);
    throw std::runtime_error("write: the line takes no data");
  }
  DWORD n = 0;
  if (!::GetOverlappedResult(handle_, &ov, &n, TRUE)) hangUp("write", win32Text(::GetLastError()));
  if (n != chunk.size()) throw std::runtime_error("write: the line takes no data");
}

// Aborts a write under way (it then fails) and empties the driver's output buffer.
void SerialLine::discardOutput() {
  if (handle_ != INVALID_HANDLE_VALUE) ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialLine::write(const PortSettings& settings, ByteSpan data) {
  if (hung_up_) hangUp("write");
  const size_t chunk = std::max<size_t>(64, static_cast<size_t>(settings.baudrate) / 10);
  for (size_t done = 0; done < data.size(); done += chunk)
    writeChunk(data.subspan(done, std::min(chunk, data.size() - done)));
  return true;
}

}  // namespace

std::unique_ptr<PortBackend> makeLocalLine() {
  return std::make_unique<SerialLine>();
}

}  // namespace qvo
