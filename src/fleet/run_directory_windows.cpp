// Windows run directory: a directory that is no reparse point (link or junction), held open so
// that it cannot be renamed or replaced while the run writes, and files created new in it
// without following a reparse point. Ownership is the folder's access list, which the system
// applies to every open.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "common/log_escape.hpp"
#include "fleet/run_directory.hpp"

namespace qvo::fleet {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) {
  return log::controlsEscaped(path.string());
}

bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

class WindowsRunDirectory : public RunDirectory {
 public:
  WindowsRunDirectory(fs::path path, HANDLE held) : RunDirectory(std::move(path)), held_(held) {}
  ~WindowsRunDirectory() override { ::CloseHandle(held_); }

  std::FILE* create(const std::string& name) override {
    const HANDLE h = ::CreateFileW((path() / name).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
              : error == ERROR_DISK_FULL                                  ? ENOSPC
                                                                          : EACCES;
      return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(h);
      return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "w+b");
    if (!file) ::_close(fd);
    return file;
  }

 private:
  HANDLE held_;
};

}  // namespace

std::variant<std::unique_ptr<RunDirectory>, std::string> RunDirectory::open(const fs::path& dir,
                                                                            bool check_parent) {
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return "cannot create the folder " + shown(parent) + ": " + ec.message();
  if (check_parent && isReparsePoint(parent))
    return "the folder of the runs " + shown(parent) + " is a symbolic link";
  fs::create_directory(dir, ec);
  if (ec) return "cannot create the run directory " + shown(dir) + ": " + ec.message();
  if (isReparsePoint(dir)) return "the run directory " + shown(dir) + " is a symbolic link";
  // Held without FILE_SHARE_DELETE: nobody renames or removes it under the run.
  const HANDLE held = ::CreateFileW(
      dir.wstring().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return "cannot open the run directory " + shown(dir);
  if (!fs::is_empty(dir, ec) || ec) {
    ::CloseHandle(held);
    return "the run directory " + shown(dir) + " already holds files";
  }
  return std::unique_ptr<RunDirectory>(std::make_unique<WindowsRunDirectory>(dir, held));
}

}  // namespace qvo::fleet
