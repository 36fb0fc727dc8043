// POSIX run directory: a descriptor of the directory, checked with fstat, and every file made
// with openat beside it, so that a name swapped after the checks leads nowhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "fleet/run_directory.hpp"

namespace qvo::fleet {

namespace {

namespace fs = std::filesystem;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string shown(const fs::path& path) {
  return log::controlsEscaped(path.string());
}

// Why the directory open at `fd` is not one the run may use, or empty. `root_may_own`: a folder
// that holds the run directory may be root's too (/tmp, a bench's shared folder).
std::string ownershipProblem(int fd, const fs::path& path, const char* what,
                             bool root_may_own = false) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return strfmt("cannot check %s ", what) + shown(path) + ": " + std::strerror(errno);
  if (st.st_uid != ::geteuid() && !(root_may_own && st.st_uid == 0))
    return strfmt("%s ", what) + shown(path) +
           strfmt(" belongs to another user (uid %u), not to this one (uid %u)",
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
  // Others who may add and remove names in it could put links where the run's files go; the
  // sticky bit leaves them only names of their own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return strfmt("%s ", what) + shown(path) + " can be written by other users";
  return "";
}

std::string openProblem(const fs::path& path, const char* what, int error) {
  struct stat st {};
  // O_NOFOLLOW with O_DIRECTORY fails a link with ENOTDIR or ELOOP.
  if (error == ELOOP ||
      (error == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
    return strfmt("%s ", what) + shown(path) + " is a symbolic link";
  return strfmt("cannot open %s ", what) + shown(path) + ": " + std::strerror(error);
}

bool holdsFiles(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return true;  // cannot tell: taken as used
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

class PosixRunDirectory : public RunDirectory {
 public:
  PosixRunDirectory(fs::path path, int fd) : RunDirectory(std::move(path)), fd_(fd) {}
  ~PosixRunDirectory() override { ::close(fd_); }

  fs::path handlePath() const override {
    const fs::path through = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
    struct stat held {
    }, named{};
    // Only where /proc shows this very directory (it is mounted, and it is Linux).
    if (::fstat(fd_, &held) == 0 && ::stat(through.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return through;
    return path();
  }

  std::FILE* create(const std::string& name) override {
    const int fd =
        ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
      const int error = errno;
      ::close(fd);
      errno = error;
    }
    return file;
  }

 private:
  int fd_;
};

// The folder that holds the run directory, open and checked: whoever may swap its entries could
// put a link where the run directory is. The default qvo_runs/ is never a link itself.
std::variant<int, std::string> openParent(const fs::path& parent, bool default_folder) {
  const char* what = default_folder ? "the folder of the runs" : "the folder of the run directory";
  const int fd =
      ::open(parent.c_str(), default_folder ? kDirectoryFlags : kDirectoryFlags & ~O_NOFOLLOW);
  if (fd < 0) return openProblem(parent, what, errno);
  const std::string problem = ownershipProblem(fd, parent, what, true);
  if (problem.empty()) return fd;
  ::close(fd);
  return problem;
}

}  // namespace

std::variant<std::unique_ptr<RunDirectory>, std::string> RunDirectory::open(const fs::path& dir,
                                                                            bool default_folder) {
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  const fs::path name = dir.filename();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return "cannot create the folder " + shown(parent) + ": " + ec.message();
  auto parent_opened = openParent(parent, default_folder);
  if (auto* problem = std::get_if<std::string>(&parent_opened)) return *problem;
  const int parent_fd = std::get<int>(parent_opened);
  // Made and opened through the checked folder, so that the names on the way are read once.
  // Only this user may write what it creates, whatever the umask says.
  if (name.empty() || name == "." || name == "..") {
    ::close(parent_fd);
    return "the run directory " + shown(dir) + " names no folder of its own";
  }
  if (::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    ::close(parent_fd);
    return "cannot create the run directory " + shown(dir) + ": " + std::strerror(error);
  }
  const int fd = ::openat(parent_fd, name.c_str(), kDirectoryFlags);
  const int open_error = errno;
  ::close(parent_fd);
  if (fd < 0) return openProblem(dir, "the run directory", open_error);
  std::string problem = ownershipProblem(fd, dir, "the run directory");
  if (problem.empty() && holdsFiles(fd))
    problem = "the run directory " + shown(dir) + " already holds files";
  if (!problem.empty()) {
    ::close(fd);
    return problem;
  }
  return std::unique_ptr<RunDirectory>(std::make_unique<PosixRunDirectory>(dir, fd));
}

}  // namespace qvo::fleet
