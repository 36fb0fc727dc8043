#include "platform/line_holders_posix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/pty.hpp"

namespace qvo {
namespace {

namespace fs = std::filesystem;

dev_t deviceNumber(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_rdev;
}

// A /proc tree whose descriptors are links to real device nodes: /dev/null plays the line,
// /dev/zero a pseudo-terminal multiplexer whose fdinfo names the terminal it is the master of.
class ProcTree {
 public:
  ProcTree() {
    char templ[] = "/tmp/qvo_proc_XXXXXX";
    if (::mkdtemp(templ)) root_ = templ;
  }
  ~ProcTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void line(int pid, int fd) { link(pid, fd, "/dev/null", ""); }
  void master(int pid, int fd, unsigned index) {
    link(pid, fd, "/dev/zero", "pos:\t0\nflags:\t02\ntty-index:\t" + std::to_string(index) + "\n");
  }
  void process(int pid) { fs::create_directories(dir(pid) / "fd"); }
  // A multiplexer opened as /dev/zero, whose devpts instance is the one `pts` leads to.
  void masterBeside(int pid, int fd, unsigned index, const char* pts) {
    master(pid, fd, index);
    fs::create_directories(dir(pid) / "root" / "dev");
    fs::create_symlink(pts, dir(pid) / "root" / "dev" / "pts");
  }
  const std::string& root() const { return root_; }

 private:
  fs::path dir(int pid) const { return fs::path(root_) / std::to_string(pid); }
  void link(int pid, int fd, const char* target, const std::string& fdinfo) {
    fs::create_directories(dir(pid) / "fd");
    fs::create_directories(dir(pid) / "fdinfo");
    fs::create_symlink(target, dir(pid) / "fd" / std::to_string(fd));
    std::ofstream(dir(pid) / "fdinfo" / std::to_string(fd)) << fdinfo;
  }
  std::string root_;
};

// A process that holds the line counts, unless it also holds that terminal's other end (the
// simulator, socat); this process counts only through descriptors other than its own line's.
TEST(LineHolders, OnlyProcessesOtherThanTheTerminalsOwnerAndOurOpenHoldTheLine) {
  const struct {
    const char* name;
    void (*build)(ProcTree&);
    std::optional<bool> held;
  } cases[] = {
      {"nobody", [](ProcTree& t) { t.process(10); }, false},
      {"another process", [](ProcTree& t) { t.line(10, 3); }, true},
      {"the owner of its other end",
       [](ProcTree& t) {
         t.line(10, 3);
         t.master(10, 4, 7);
       },
       false},
      {"the owner of another terminal",
       [](ProcTree& t) {
         t.line(10, 3);
         t.master(10, 4, 8);
       },
       true},
      {"a second process beside the owner",
       [](ProcTree& t) {
         t.line(10, 3);
         t.master(10, 4, 7);
         t.line(11, 5);
       },
       true},
      {"our own open", [](ProcTree& t) { t.line(20, 6); }, false},
      {"our other descriptor", [](ProcTree& t) { t.line(20, 9); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree tree;
    c.build(tree);
    const LineQuery query{
        .rdev = deviceNumber("/dev/null"), .pty_index = 7u, .self = 20, .own_fd = 6};
    EXPECT_EQ(lineHeldByAnotherProcess(query, tree.root()), c.held);
  }
  const LineQuery anywhere{
      .rdev = deviceNumber("/dev/null"), .pty_index = std::nullopt, .self = 1, .own_fd = -1};
  EXPECT_EQ(lineHeldByAnotherProcess(anywhere, "/no/such/proc"), std::nullopt);
}

// A terminal's owner is the holder of its multiplexer in the line's own devpts instance: one of
// the same number in another instance (a container's) holds another terminal, so a process that
// holds the line beside it counts.
TEST(LineHolders, TheOwnersMultiplexerIsOfTheLinesDevptsInstance) {
  struct stat line_node {};
  ASSERT_EQ(::stat("/dev/null", &line_node), 0);
  struct stat proc_fs {};
  ASSERT_EQ(::stat("/proc", &proc_fs), 0);
  ASSERT_NE(proc_fs.st_dev, line_node.st_dev);
  const LineQuery query{.rdev = line_node.st_rdev,
                        .pty_index = 7u,
                        .pty_instance = line_node.st_dev,
                        .self = 20,
                        .own_fd = 6};
  for (const auto& [pts, held] : {std::pair{"/dev/null", false}, std::pair{"/proc", true}}) {
    ProcTree tree;
    tree.line(10, 3);
    tree.masterBeside(10, 4, 7, pts);
    EXPECT_EQ(lineHeldByAnotherProcess(query, tree.root()), held) << pts;
  }
}

// The number the multiplexer's fdinfo gives is the one in the slave's path.
TEST(LineHolders, PseudoTerminalSlavesAreKnownByTheirNumber) {
  test::Pty pty;
  const std::string number = pty.slavePath().substr(pty.slavePath().rfind('/') + 1);
  EXPECT_EQ(ptySlaveIndex(deviceNumber(pty.slavePath().c_str())), std::stoul(number));
  EXPECT_EQ(ptySlaveIndex(deviceNumber("/dev/null")), std::nullopt);
}

}  // namespace
}  // namespace qvo
