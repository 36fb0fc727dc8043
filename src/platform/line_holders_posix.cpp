#include "platform/line_holders_posix.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qvo {

namespace {

namespace fs = std::filesystem;

// The major number of the pseudo-terminals' slaves on Linux (/dev/pts/N is minor N).
constexpr unsigned kPtySlaveMajor = 136;

bool isNumber(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isdigit(c)) return false;
  return true;
}

// A multiplexer's descriptor tells which pseudo-terminal it is the master of.
bool isMasterOf(const fs::path& fdinfo, unsigned index) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty-index:", 0) == 0)
      return std::strtoul(line.c_str() + 10, nullptr, 10) == index;
  return false;
}

// The devpts instance of the multiplexer a descriptor holds: the one it was opened in
// (.../pts/ptmx), or for a /dev/ptmx the one mounted at "pts" beside it, as the kernel finds it,
// in the process's own view of the files. nullopt when that cannot be read.
std::optional<dev_t> masterInstance(const fs::path& process, const fs::path& fd,
                                    const struct stat& st) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(fd, ec);
  if (ec) return std::nullopt;
  if (target.filename() == "ptmx" && target.parent_path().filename() == "pts") return st.st_dev;
  struct stat pts {};
  const fs::path beside = process / "root" / target.parent_path().relative_path() / "pts";
  if (::stat(beside.c_str(), &pts) != 0) return std::nullopt;
  return pts.st_dev;
}

struct ProcessView {
  bool holds_line = false;
  bool holds_master = false;
};

// What one process holds; nullopt when its descriptors may not be read.
std::optional<ProcessView> viewOf(const fs::path& process, const LineQuery& line, bool self) {
  std::error_code ec;
  fs::directory_iterator fds(process / "fd", ec);
  // A process that ended meanwhile holds nothing.
  if (ec)
    return ec == std::errc::no_such_file_or_directory ? std::optional(ProcessView{}) : std::nullopt;
  ProcessView view;
  for (; fds != fs::directory_iterator(); fds.increment(ec)) {
    const std::string fd = fds->path().filename().string();
    if (self && fd == std::to_string(line.own_fd)) continue;
    struct stat st {};
    if (::stat(fds->path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    const bool same_instance = !line.pty_instance || st.st_dev == *line.pty_instance;
    if (st.st_rdev == line.rdev && same_instance)
      view.holds_line = true;
    else if (line.pty_index && isMasterOf(process / "fdinfo" / fd, *line.pty_index) &&
             (!line.pty_instance || masterInstance(process, fds->path(), st) == line.pty_instance))
      view.holds_master = true;
  }
  return view;
}

}  // namespace

std::optional<bool> lineHeldByAnotherProcess(const LineQuery& line, const std::string& proc_root) {
  std::error_code ec;
  fs::directory_iterator processes(proc_root, ec);
  if (ec) return std::nullopt;
  bool unknown = false;
  // Processes come and go while this reads: every step takes its error instead of throwing.
  for (; processes != fs::directory_iterator(); processes.increment(ec)) {
    const fs::path& process = processes->path();
    const std::string pid = process.filename().string();
    if (!isNumber(pid)) continue;
    const auto view = viewOf(process, line, pid == std::to_string(line.self));
    if (!view)
      unknown = true;
    else if (view->holds_line && !view->holds_master)
      return true;
  }
  if (ec || unknown) return std::nullopt;
  return false;
}

std::optional<unsigned> ptySlaveIndex(dev_t rdev) {
  if (major(rdev) != kPtySlaveMajor) return std::nullopt;
  return minor(rdev);
}

}  // namespace qvo
