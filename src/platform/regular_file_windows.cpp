// Windows side of readRegularFile: one handle is opened, checked and read, so that the file
// checked is the file read. Only disk files that are not directories count as regular.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/strfmt.hpp"
#include "platform/regular_file.hpp"

namespace qvo {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

RegularFileRead failure(std::string cause) {
  return {std::nullopt, std::move(cause)};
}

// The causes the POSIX side gives, so that messages read the same on both systems.
std::string openFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return "No such file or directory";
  if (error == ERROR_ACCESS_DENIED) return "Permission denied";
  return strfmt("Windows error %lu", static_cast<unsigned long>(error));
}

}  // namespace

RegularFileRead readRegularFile(const std::string& path, size_t max_size) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, so it is refused as not regular rather
  // than as "access denied".
  FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return failure(openFailure(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return failure("not a regular file");
  const auto size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_size)
    return failure(strfmt("%llu bytes, more than the %zu bytes allowed", size, max_size));

  // Read to the end rather than the size, and stop past the limit: the file may change.
  Bytes data;
  data.reserve(static_cast<size_t>(size));
  uint8_t chunk[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr))
      return failure(openFailure(::GetLastError()));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > max_size) return failure(strfmt("more than the %zu bytes allowed", max_size));
  }
  return {std::move(data), ""};
}

namespace {

using Result = FileWrite::Result;

FileWrite writeFailure(const char* what, DWORD error) {
  return {Result::Failed, std::string(what) + ": " + openFailure(error)};
}

bool missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What is at `path` now: nothing, a disk file, or anything else (a directory, a link, a device
// such as NUL or COM1). The link itself is opened, not what it points to.
enum class Existing { None, Regular, Other };

Existing existing(const std::string& path) {
  FileHandle file(::CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return missing(::GetLastError()) ? Existing::None : Existing::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular =
      ::GetFileType(file.get()) == FILE_TYPE_DISK &&
      ::GetFileInformationByHandle(file.get(), &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  return regular ? Existing::Regular : Existing::Other;
}

// A new file of a random name, never one that was there.
HANDLE createTemporary(const std::string& path, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporaryNameBeside(path, "/\\:");
    const HANDLE h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

bool writeAll(HANDLE file, ByteSpan data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, data.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

FileWrite writeWholeFile(const std::string& path, ByteSpan data, bool replace, bool sync) {
  const Existing now = existing(path);
  if (now != Existing::None && !replace) return {Result::Exists, ""};
  if (now == Existing::Other) return {Result::NotRegular, ""};
  std::string temp;
  FileWrite result{Result::Written, ""};
  {
    FileHandle file(createTemporary(path, temp));
    if (file.get() == INVALID_HANDLE_VALUE) return writeFailure("create", ::GetLastError());
    if (!writeAll(file.get(), data) || (sync && !::FlushFileBuffers(file.get())))
      result = writeFailure("write", ::GetLastError());
  }
  if (result.result == Result::Written) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExA(temp.c_str(), path.c_str(), flags)) {
      const DWORD move_error = ::GetLastError();
      result = (move_error == ERROR_ALREADY_EXISTS || move_error == ERROR_FILE_EXISTS)
                   ? FileWrite{Result::Exists, ""}
                   : writeFailure("rename", move_error);
    }
  }
  if (result.result != Result::Written) ::DeleteFileA(temp.c_str());  // ours, made exclusively
  return result;
}

// The C runtime's fopen knows no "x" mode and would truncate an existing file: the exclusive
// create is asked of the system itself.
std::FILE* createFileForWriting(const std::string& path, bool overwrite) {
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (overwrite ? _O_TRUNC : _O_EXCL);
  const int fd = ::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) ::_close(fd);
  return file;
}

}  // namespace qvo
