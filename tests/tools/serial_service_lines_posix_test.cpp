#include "served_lines.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/pty.hpp"

namespace qvo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Names of one pseudo-terminal, spelled as a client might send them.
class ServedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvo_lines_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    link_ = (dir_ / "board").string();
    fs::create_symlink(pty_.slavePath(), link_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The same path reached upwards from the current directory: "../../dev/pts/N".
  std::string fromCurrentDirectory() const {
    std::string up;
    for (const auto& part : fs::current_path().relative_path()) {
      if (!part.empty()) up += "../";
    }
    return up + pty_.slavePath().substr(1);
  }
  std::string dotted() const {
    const std::string& p = pty_.slavePath();
    const size_t slash = p.rfind('/');
    return p.substr(0, slash) + "/." + p.substr(slash);
  }

  test::Pty pty_;
  fs::path dir_;
  std::string link_;
};

std::string refusal(const std::variant<LineIdentity, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

// Every spelling of the line resolves to the line itself; pseudo-terminals need the
// permission; only character devices that are serial lines are offered; NUL is refused.
TEST_F(ServedLinesTest, NamesResolveToTheLineTheyReach) {
  const std::string pty = pty_.slavePath();
  PortRecord uart;  // the pty listed as if it were a UART
  uart.name = link_;
  const std::vector<PortRecord> listing_with_pty = {uart};
  const struct {
    std::string name;
    bool allow_pty;
    std::vector<PortRecord> listing;
    std::string refusal;  // empty: served as `pty`
  } cases[] = {
      {pty, true, {}, ""},
      {dotted(), true, {}, ""},
      {fromCurrentDirectory(), true, {}, ""},
      {link_, true, {}, ""},
      {pty, false, listing_with_pty, ""},  // a listed line needs no permission
      {pty,
       false,
       {},
       pty + " is a pseudo-terminal; the service offers those only when started "
             "with --allow-pty or with the line in its QVO_EXTRA_PORTS"},
      {link_,
       false,
       {},
       link_ + " is a pseudo-terminal; the service offers those only when "
               "started with --allow-pty or with the line in its QVO_EXTRA_PORTS"},
      {pty + "\0/dev/null"s, true, {}, "a device name may not hold a NUL byte"},
      {"/dev/null", true, {}, "/dev/null is not a serial line of this machine"},
      {dir_.string(), true, {}, dir_.string() + " is not a serial line of this machine"},
      {"/dev/qvo-no-such-line",
       true,
       {},
       "/dev/qvo-no-such-line is not a serial line of this machine"},
  };
  // The multiplexer makes a new pseudo-terminal on each open: refused under every name, even
  // with --allow-pty.
  const std::string ptmx_link = (dir_ / "ptmx").string();
  fs::create_symlink("/dev/pts/ptmx", ptmx_link);
  std::vector<std::string> multiplexers = {"/dev/ptmx", "/dev/pts/ptmx", "/dev/pts/../ptmx",
                                           ptmx_link};
  // A node of its own, as a container makes (root only).
  const std::string ptmx_node = (dir_ / "ptmx_node").string();
  if (::mknod(ptmx_node.c_str(), S_IFCHR | 0600, makedev(5, 2)) == 0)
    multiplexers.push_back(ptmx_node);
  for (const std::string& name : multiplexers) {
    const auto r = resolveServedLine(name, {}, ServedLines{true});
    EXPECT_EQ(refusal(r), name +
                              " is the pseudo-terminal multiplexer, which opens a new "
                              "pseudo-terminal each time; it is not a serial line");
  }
  struct stat st {};
  ASSERT_EQ(::stat(pty.c_str(), &st), 0);
  for (const auto& c : cases) {
    const auto r = resolveServedLine(c.name, c.listing, ServedLines{c.allow_pty});
    EXPECT_EQ(refusal(r), c.refusal) << c.name;
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(std::get<LineIdentity>(r).real_path, pty) << c.name;
    EXPECT_EQ(std::get<LineIdentity>(r).rdev, st.st_rdev) << c.name;
  }
}

TEST_F(ServedLinesTest, OneClaimPerLineWhateverItsName) {
  DeviceClaims claims;
  const auto line = [&](const std::string& name) {
    return std::get<LineIdentity>(resolveServedLine(name, {}, ServedLines{true}));
  };
  const LineIdentity held = line(pty_.slavePath());
  ASSERT_TRUE(claims.claim(held));
  for (const std::string& name : {pty_.slavePath(), dotted(), fromCurrentDirectory(), link_})
    EXPECT_FALSE(claims.claim(line(name))) << name;
  // Another path for the same device number (a node made elsewhere) is the same line.
  EXPECT_FALSE(claims.claim(LineIdentity{"/tmp/elsewhere", held.rdev}));

  test::Pty other;
  const LineIdentity free_line = line(other.slavePath());
  EXPECT_TRUE(claims.claim(free_line));
  claims.release(held);
  EXPECT_TRUE(claims.claim(line(link_)));
  EXPECT_FALSE(claims.claim(free_line));
}

}  // namespace
}  // namespace qvo::service
