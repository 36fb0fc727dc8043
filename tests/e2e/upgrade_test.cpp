// update, se and bootloader of the real qvo_zigbee against pomelo_sim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/console_text.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/strfmt.hpp"
#include "e2e/sim_fixture.hpp"
#include "programmer/package_builder.hpp"

namespace qvo::e2e {
namespace {

using test::kDots;

using test::stepText;
// `%08X` pads to eight upper-case hex digits, so 0x07030101 becomes "07030101" and a version of 0
// becomes "00000000". Callers compare whole lines, so the tabs are part of the expected text.
std::string versionLine(uint32_t v) {
  return strfmt("\t\tSDK VERSION: \t\t%08X", v);
}

// Compares whole screen lines, not substrings. A line with other padding or extra text therefore
// counts as not shown, and an EXPECT_FALSE on this says no more than that this exact line is
// missing.
bool shows(const ToolRun& run, const std::string& line) {
  const auto s = screen(run.out);
  return std::find(s.begin(), s.end(), line) != s.end();
}

// Test content whose 256-byte blocks differ. `i * 31` alone repeats modulo 256, so data written
// one block off could still compare equal; `i >> 8` shifts each block by one. With seed 1, byte 0
// is 1, byte 1 is 32 and byte 256 is 2 instead of 1 again.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return b;
}

// A directory of our own for the simulator's flash dump, which must be named at its start.
class DumpDir {
 public:
  // mkdtemp puts the final name into the array it is given, so `templ` must be writable and not a
  // pointer to a literal. If it fails, `dir_` stays empty.
  DumpDir() {
    char templ[] = "/tmp/qvo_upgrade_e2e_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  // The empty check keeps a failed mkdtemp from turning into a removal, and the error_code
  // overload keeps a failed removal from throwing out of a destructor. Locals die in reverse
  // order, so a test declares its DumpDir before the SimProcess that writes into it.
  ~DumpDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Names the dump without creating it: the path goes to the simulator as an argument, and
  // `flashAt` reads it back after `stop()`.
  std::string file() const { return dir_ + "/flash.bin"; }

 private:
  std::string dir_;
};

// The dumped flash from `address` on, `n` bytes (short when the dump ends earlier).
Bytes flashAt(const nlohmann::json& state, const DumpDir& dump, uint32_t address, size_t n) {
  // The simulator's state says which flash address the first byte of the dump stands for. Read the
  // dump after `stop()`, as the callers do, with the state that call returned.
  const Bytes image = readFileBytes(dump.file());
  const uint32_t base = state["flash_dump"]["base"].get<uint32_t>();
  // The test against `base` has to come first: the addresses are unsigned, so an address below the
  // base would wrap to a huge offset. An address exactly at the end of the dump passes and gives
  // an empty result.
  if (address < base || address - base > image.size()) return {};
  const size_t from = address - base;
  return Bytes(image.begin() + from, image.begin() + std::min(image.size(), from + n));
}

// The simulated board's chip: EFR32MG21A020F1024IM32.
constexpr uint8_t kSimFamily = 1, kSimChip = 4;

// Default simulated board: sdk 0x07030100, bootloader 0x02030004, image area 0x40000..0x80000
// with 0x2000 pages, a 70-byte block, silent for 1 s after a hand-over.
TEST(UpgradeE2E, UpdatePrintsItsStepsAndLeavesTheImageAtTheTopOfTheArea) {
  // 5000 bytes fit in one 0x2000 page, so the image goes to the last page of the area: 0x80000 -
  // 0x2000 = 0x7E000. The hand-over address and the dumped flash are both checked against that.
  DumpDir dump;
  SimProcess sim({"--flash-dump", dump.file()});
  ASSERT_TRUE(sim.started());
  const Bytes image = pattern(5000);
  const ToolRun run = sim.runTool({"update", sim.writeFile("app.bin", image)});
  EXPECT_EQ(run.exit_status, 0) << run.err;

  // The screen form has one entry per line as finally seen, which is why the bar is looked for in
  // the raw `run.out` further down. The size is asserted first because the checks after it index
  // up to `lines[8]`.
  const auto lines = screen(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  EXPECT_EQ(lines[0], stepText("Openning port", "OK"));
  EXPECT_EQ(lines[1], versionLine(0x07030100));
  EXPECT_EQ(lines[2], stepText("Openning file", "OK"));
  EXPECT_EQ(lines[3], stepText("Writing data", "OK"));
  EXPECT_EQ(lines[4], stepText("Soft update reset", "OK"));
  EXPECT_EQ(lines[5].rfind("Waiting for update[", 0), 0u) << lines[5];
  EXPECT_TRUE(lines[5].ends_with(kDots)) << lines[5];
  // Unless told otherwise, the simulated board comes back with its version raised by one, here
  // from 0x07030100. That rise is what makes the tool print UPDATE OK.
  EXPECT_EQ(lines[6], versionLine(0x07030101));
  EXPECT_EQ(lines[7], stepText("UPDATE", "OK"));
  EXPECT_EQ(lines[8], stepText("Close port", "OK"));
  EXPECT_NE(run.out.find("Writing data"), std::string::npos);
  EXPECT_NE(run.out.find("(99%)"), std::string::npos);  // the last bar before the step line

  const nlohmann::json state = sim.stop();
  ASSERT_EQ(state["board"]["handovers"].size(), 1u);
  EXPECT_EQ(state["board"]["handovers"][0]["kind"], "update");
  EXPECT_EQ(state["board"]["handovers"][0]["address"], 0x7E000);
  // Data goes out in pieces of 48 bytes and the division rounds up: 104 full pieces carry 4992
  // bytes and a 105th carries the last 8. After 4992 bytes the bar stands at 99%, the text looked
  // for above.
  EXPECT_EQ(state["board"]["flash_writes"], (5000 + 47) / 48);
  EXPECT_EQ(flashAt(state, dump, 0x7E000, image.size()), image);
}

TEST(UpgradeE2E, PlainProgressPrintsALinePerTenthInsteadOfTheBar) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun run =
      sim.runTool({"update", sim.writeFile("app.bin", pattern(5000)), "--progress", "plain"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.find("] ("), std::string::npos) << "no bar is drawn";
  // Collects the progress lines by their padded step name and their ending in seconds. The closing
  // line of the step ends in its result instead, so it is not counted.
  std::vector<std::string> progress;
  for (const auto& line : screen(run.out))
    if (line.starts_with(strfmt("%-40s ", "Writing data")) && line.ends_with(" s"))
      progress.push_back(line);
  // One line at 0% and one for each tenth up to 100% make eleven.
  ASSERT_EQ(progress.size(), 11u) << run.out;
  EXPECT_NE(progress.front().find("   0%  0/5000 bytes  "), std::string::npos) << progress.front();
  EXPECT_NE(progress.back().find(" 100%  5000/5000 bytes  "), std::string::npos) << progress.back();
  EXPECT_TRUE(shows(run, stepText("Writing data", "OK")));
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK")));
  // Nothing is redrawn: the wait for the restart is one line when it starts and one at its end.
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  // In plain mode the waiting line carries the dots without a bracketed spinner. The search below
  // joins it to the OK line and the new version, so nothing may be printed between the three.
  const std::string wait = strfmt("%-40s %s", "Waiting for update", kDots);
  EXPECT_NE(run.out.find(wait + "\n" + stepText("Waiting for update", "OK") + "\n" +
                         versionLine(0x07030101) + "\n"),
            std::string::npos)
      << run.out;
}

TEST(UpgradeE2E, SameImageTwiceEndsInNotUpdate) {
  // The board reports the version of the image it runs: the second run installs the same one.
  SimProcess sim({"--new-sdk-version", "0x07030101"});
  ASSERT_TRUE(sim.started());
  const std::string file = sim.writeFile("app.bin", pattern(1000));
  // The first run raises the version from 0x07030100 to 0x07030101 and succeeds. From then on the
  // board reports 0x07030101 both before and after an update, which the tool takes as not updated
  // although the transfer itself worked.
  const ToolRun first = sim.runTool({"update", file});
  EXPECT_EQ(first.exit_status, 0) << first.err;
  const ToolRun second = sim.runTool({"update", file});
  EXPECT_EQ(second.exit_status, kToolFailed);
  EXPECT_TRUE(shows(second, versionLine(0x07030101)));
  EXPECT_TRUE(shows(second, stepText("Soft update reset", "OK")));
  // On the text screen the verdict has a blank step name, and the run stops there without closing
  // the port line. The JSON run below must give the same verdict under the name UPDATE.
  EXPECT_TRUE(shows(second, stepText("", "NOT UPDATE")));
  EXPECT_FALSE(shows(second, stepText("UPDATE", "OK")));
  EXPECT_FALSE(shows(second, stepText("Close port", "OK")));
  // Scripts get the blank lines by the names of their steps.
  const ToolRun json = sim.runTool({"update", file, "--json"});
  EXPECT_EQ(json.exit_status, kToolFailed);
  EXPECT_NE(json.out.find(R"({"event":"step","step":"Waiting for update","result":"OK"})"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"({"event":"step","step":"UPDATE","result":"NOT UPDATE"})"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find(R"("step":"")"), std::string::npos) << json.out;
  // One hand-over for each of the three runs on this simulator, the JSON one included.
  EXPECT_EQ(sim.stop()["board"]["handovers"].size(), 3u);  // transferred and handed over again
}

// A board whose new firmware speaks EZSP 16 (4-byte statuses). The default 13 sees it come back
// speaking another version: the wait ends at once and the hint names -pv auto, which then reads
// the board and updates it again through the new replies.
TEST(UpgradeE2E, BoardUpgradedToANewerProtocolVersionIsReadWithPvAuto) {
  SimProcess sim({"--new-protocol-version", "16", "--restart-ms", "300"});
  ASSERT_TRUE(sim.started());
  const std::string file = sim.writeFile("app.bin", pattern(1000));
  const ToolRun update = sim.runTool({"update", file});
  EXPECT_EQ(update.exit_status, kToolFailed);
  // FAIL and not TIMEOUT shows that the wait ended on the board's answer in another protocol
  // version, and did not run out.
  EXPECT_TRUE(shows(update, stepText("", "FAIL"))) << update.out;
  EXPECT_FALSE(shows(update, stepText("", "TIMEOUT"))) << update.out;
  EXPECT_NE(update.err.find("Hint: run again with -pv auto (or -pv 16)"), std::string::npos)
      << update.err;
  // `state()` looks at the board without ending the simulator, so the runs below go on with the
  // same upgraded board.
  EXPECT_EQ(sim.state()["protocol_version"], 16);

  const ToolRun info = sim.runTool({"info", "-pv", "auto", "-dbg", "DEBUG"});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_NE(info.out.find("\t\tVERSION: \t\t07.03.01.01\n"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("EZSP protocol version 16 adopted"), std::string::npos) << info.err;

  // Without `-pv` the tool requires version 13 again: what the run before adopted is not
  // remembered. It stops before printing anything to standard output, and the reason and the hint
  // go to the log.
  const ToolRun fixed = sim.runTool({"info"});
  EXPECT_EQ(fixed.exit_status, kToolFailed);
  EXPECT_EQ(fixed.out, "");
  EXPECT_NE(fixed.err.find("Protocol version: 16, does not match the required: 13"),
            std::string::npos)
      << fixed.err;
  EXPECT_NE(fixed.err.find("Hint: run again with -pv auto (or -pv 16)"), std::string::npos)
      << fixed.err;

  const ToolRun again = sim.runTool({"update", file, "-pv", "auto"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  // The second update on this board counts on from 0x07030101, which shows that the version is
  // read correctly through the newer replies both before and after the restart.
  EXPECT_TRUE(shows(again, versionLine(0x07030102))) << again.out;
  EXPECT_TRUE(shows(again, stepText("UPDATE", "OK"))) << again.out;
}

TEST(UpgradeE2E, BootloaderVersionDecidesThePlacementNotTheHandOver) {
  // Two neighbouring bootloader versions mark the boundary. From 0x02030003 the image goes to the
  // top page of the area; with 0x02030002 it goes to 0x78000, the address used below for boards
  // without an image area.
  const std::pair<const char*, uint32_t> cases[] = {{"0x02030003", 0x7E000},
                                                    {"0x02030002", 0x78000}};
  for (const auto& [version, address] : cases) {
    SCOPED_TRACE(version);
    SimProcess sim({"--bootloader-version", version});
    ASSERT_TRUE(sim.started());
    const ToolRun run = sim.runTool({"update", sim.writeFile("app.bin", pattern(5000))});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The kind must be "update" in both cases, since the board still has an image area. The length
    // is the file's 5000 bytes, not rounded up to a page.
    const nlohmann::json handovers = sim.stop()["board"]["handovers"];
    ASSERT_EQ(handovers.size(), 1u);
    EXPECT_EQ(handovers[0]["kind"], "update");
    EXPECT_EQ(handovers[0]["address"], address);
    EXPECT_EQ(handovers[0]["length"], 5000);
  }
}

TEST(UpgradeE2E, BoardWithoutImageAreaGetsTheImageAtTheDefaultAddressAndASoftReset) {
  // A 53-byte block stands for a board that reports no image area. The user sees the same step
  // lines as usual, so the difference has to be read from the simulator: a "soft_reset" hand-over
  // at 0x78000.
  SimProcess sim({"--block-length", "53"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"update", sim.writeFile("app.bin", pattern(5000))});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(shows(run, stepText("Soft update reset", "OK")));
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK")));
  const nlohmann::json board = sim.stop()["board"];
  EXPECT_EQ(board["soft_resets"], 1);
  ASSERT_EQ(board["handovers"].size(), 1u);
  EXPECT_EQ(board["handovers"][0]["kind"], "soft_reset");
  EXPECT_EQ(board["handovers"][0]["address"], 0x78000);
}

TEST(UpgradeE2E, SoftResetAnsweredAtOnceWithRstackFails) {
  // Here the board answers the soft reset at once with RSTACK, so it has not gone off to install
  // the image. The tool must fail at that step and never begin the wait for the restart.
  SimProcess sim({"--block-length", "53", "--soft-reset", "rstack"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"update", sim.writeFile("app.bin", pattern(500))});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_NE(run.err.find("Soft update reset - fail"), std::string::npos) << run.err;
  EXPECT_FALSE(shows(run, stepText("Soft update reset", "OK")));
  EXPECT_EQ(run.out.find("Waiting for update"), std::string::npos);
}

TEST(UpgradeE2E, SeFromA49ByteBlockStartsAtVersionZero) {
  // A 49-byte block has no SE version, so the old version reads 0. Without the area the image
  // goes to 0x78000; the new firmware reports the longer block with se_version 0x00010000.
  SimProcess sim(
      {"--block-length", "49", "--new-block-length", "53", "--new-se-version", "0x00010000"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"se", sim.writeFile("se.bin", pattern(700))});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const auto lines = screen(run.out);
  // Guards `lines[1]`, the old version, which is printed after the port line.
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[1], versionLine(0));
  // The `se` command has no reset step of its own on the screen: it goes from writing to waiting.
  EXPECT_FALSE(shows(run, stepText("Soft update reset", "OK")));
  EXPECT_NE(run.out.find("Waiting for update["), std::string::npos);
  EXPECT_TRUE(shows(run, versionLine(0x00010000)));
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK")));
  const nlohmann::json handovers = sim.stop()["board"]["handovers"];
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_EQ(handovers[0]["kind"], "se");
  EXPECT_EQ(handovers[0]["address"], 0x78000);
}

TEST(UpgradeE2E, SeOnABoardThatKeepsItsShortBlockEndsInNotUpdate) {
  // No new block length is given, so the board comes back with 49 bytes and still has no SE
  // version. It reads 0 before and after, nothing has risen, and the run fails with NOT UPDATE.
  SimProcess sim({"--block-length", "49"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"se", sim.writeFile("se.bin", pattern(700))});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_TRUE(shows(run, stepText("", "NOT UPDATE")));
}

TEST(UpgradeE2E, SeWithImageAreaSucceeds) {
  // The default 70-byte block carries both an SE version and the image area. The version rises
  // from 0x00020001 to 0x00020002, and 700 bytes take one page, so the image goes to 0x7E000 as in
  // `update`.
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"se", sim.writeFile("se.bin", pattern(700))});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(shows(run, versionLine(0x00020001)));
  EXPECT_TRUE(shows(run, versionLine(0x00020002)));
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK")));
  EXPECT_EQ(sim.stop()["board"]["handovers"][0]["address"], 0x7E000);
}

TEST(UpgradeE2E, BootloaderWritesExactlyTheInnerPackage) {
  // One recipe builds both packages, with the timestamp set, so that they differ in the envelope
  // alone. The tool gets the enveloped file, and the flash must hold the inner one. Family and
  // chip match the simulated board, and 0x02030005 is above its bootloader's 0x02030004.
  pkqvo::PackageRecipe recipe;
  recipe.timestamp = 1700000000;
  recipe.version_app = 0x02030005;
  recipe.family = kSimFamily;
  recipe.chip = kSimChip;
  const auto enveloped = pkqvo::buildPackage(pattern(3000, 7), recipe);
  recipe.envelope = false;
  const auto inner = pkqvo::buildPackage(pattern(3000, 7), recipe);
  ASSERT_TRUE(enveloped.ok() && inner.ok()) << enveloped.error << inner.error;

  DumpDir dump;
  SimProcess sim({"--flash-dump", dump.file()});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"bootloader", sim.writeFile("boot.pkqvo", enveloped.data)});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(shows(run, versionLine(0x02030004)));
  EXPECT_TRUE(shows(run, stepText("Update bootloader", "OK")));
  EXPECT_TRUE(shows(run, versionLine(0x02030005)));
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK")));
  // The bootloader is replaced without the restart wait that `update` and `se` go through, so the
  // new version follows straight after the step line.
  EXPECT_EQ(run.out.find("Waiting for update"), std::string::npos);

  const nlohmann::json state = sim.stop();
  const auto& handover = state["board"]["handovers"][0];
  EXPECT_EQ(handover["kind"], "bootloader");
  EXPECT_EQ(handover["length"], inner.data.size());
  EXPECT_EQ(state["board"]["ash_resets"], 1);  // the link was kept
  // Asks for one byte more than the package has. The result equals `inner.data` only when the dump
  // ends right after it, so surplus bytes behind the package would fail the test too.
  EXPECT_EQ(flashAt(state, dump, handover["address"].get<uint32_t>(), inner.data.size() + 1),
            inner.data);
}

// How a refused case's file argument comes to be.
enum class FileKind { Written, Missing, Fifo, Directory, Sparse, Named };

// `kind` decides which of `content`, `sparse_size` and `named` is used; the others are
// placeholders. The cases are written as positional initialisers, so the order of the fields
// matters. `log` is text that must appear on the tool's standard error.
struct RefusedFileCase {
  const char* name;
  std::vector<std::string> command;  // the file argument is appended
  FileKind kind;
  Bytes content;            // Written
  uintmax_t sparse_size{};  // Sparse: a file of this size with nothing stored
  std::string named{};      // Named: this path
  const char* log;
};

// Creates the file under the simulator's own directory and returns the path to hand to the tool.
// `Missing` returns a path where nothing is created, and `Named` returns a path outside that
// directory as it is.
std::string makeFile(const SimProcess& sim, const RefusedFileCase& c) {
  namespace fs = std::filesystem;
  const std::string path = sim.path("image");
  switch (c.kind) {
    case FileKind::Written:
      return sim.writeFile("image", c.content);
    case FileKind::Missing:
      return sim.path("missing.bin");
    case FileKind::Fifo:
      // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait
      // without end.
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return path;
    case FileKind::Directory:
      fs::create_directory(path);
      return path;
    case FileKind::Sparse:
      // The file is made empty and then stretched. It reports its full size and reads as zeros
      // without the data being stored, so a case of 3 GiB costs the test almost nothing.
      sim.writeFile("image", {});
      fs::resize_file(path, c.sparse_size);
      return path;
    case FileKind::Named:
      return c.named;
  }
  // Each kind returns inside the switch; this line gives the function a result on the path after
  // it.
  return path;
}

TEST(UpgradeE2E, FilesThatCannotBeSentEndTheRunWithoutAWrite) {
  Bytes damaged = pkqvo::buildPackage(pattern(3000), {}).data;
  // Flips one bit after the package is built, so the content no longer matches what the package
  // says about itself.
  damaged[damaged.size() - 10] ^= 0x01;
  constexpr uintmax_t kImageLimit = 4194304;  // images must be shorter than 4 MiB
  // Two sizes sit right on a limit. The image area holds 0x40000 bytes, so 0x40000 + 1 is the
  // smallest file too large for it, and a file of exactly 4 MiB is the smallest one over the
  // general limit. The 3 GiB value starts from uintmax_t because shifting a plain int 3 by 30
  // would overflow.
  const RefusedFileCase cases[] = {
      {"damaged package", {"bootloader"}, FileKind::Written, damaged, 0, "", "Invalid pkqvo file"},
      {"missing file", {"update"}, FileKind::Missing, {}, 0, "", "Invalid open file"},
      {"larger than the area",
       {"update"},
       FileKind::Written,
       pattern(0x40000 + 1),
       0,
       "",
       "The file size is too large"},
      // Each of these used to block for ever or fill the memory.
      {"a FIFO", {"update"}, FileKind::Fifo, {}, 0, "", "Invalid open file"},
      {"a directory", {"se"}, FileKind::Directory, {}, 0, "", "Invalid open file"},
      {"/dev/zero", {"update"}, FileKind::Named, {}, 0, "/dev/zero", "Invalid open file"},
      {"an image of 4 MiB", {"update"}, FileKind::Sparse, {}, kImageLimit, "", "Invalid open file"},
      {"a package of 3 GiB",
       {"bootloader"},
       FileKind::Sparse,
       {},
       uintmax_t{3} << 30,
       "",
       "Invalid open file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    std::vector<std::string> args = c.command;
    args.push_back(makeFile(sim, c));
    const ToolRun run = sim.runTool(args);
    // A tool that blocked on the FIFO or kept reading /dev/zero would show up here as a time-out,
    // not as a wrong message.
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, kToolFailed);
    EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Writing data"), std::string::npos) << run.out;
    // The output alone cannot prove that nothing was sent, so the board's own counters are checked
    // as well.
    const nlohmann::json board = sim.stop()["board"];
    EXPECT_EQ(board["flash_writes"], 0);
    EXPECT_TRUE(board["handovers"].empty());
  }
}

// The last line of the log: the run's diagnosis comes after every record of today.
std::string lastLogLine(const std::string& err) {
  // Skips trailing newlines, so `end` is the last character of the last non-empty line; an empty
  // log gives "".
  const size_t end = err.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = err.rfind('\n', end);
  // For "a\nbc\n", `end` is 3 and `start` is 1, which gives two characters from index 2: "bc".
  // When there is no earlier newline, `start` is npos and `end - start` wraps to `end + 1`, the
  // right length from index 0.
  return err.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// A valid bootloader package for the given chip. Its version 0x02030005 is above the simulated
// board's 0x02030004, so a run that accepts it can end in UPDATE OK. The check inside is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
Bytes packageFor(uint8_t family, uint8_t chip) {
  pkqvo::PackageRecipe recipe;
  recipe.version_app = 0x02030005;
  recipe.family = family;
  recipe.chip = chip;
  const auto package = pkqvo::buildPackage(pattern(3000), recipe);
  EXPECT_TRUE(package.ok()) << package.error;
  return package.data;
}

// The lines end in CR LF here and in LF alone in the S-record below, so the two samples cover both
// line endings.
const std::string kIntelHex =
    ":020000040008F2\r\n"
    ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
    ":00000001FF\r\n";
const std::string kSRecord =
    "S00F000068656C6C6F202020202000003C\n"
    "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\n"
    "S9030000FC\n";

// All of `words` must be found in one and the same log line, the last one.
struct ImageCheckCase {
  const char* name;
  const char* command;
  Bytes file;
  std::vector<std::string> words;  // in the diagnosis (error or hint)
};

// Shared by the two tests that follow. A case added here must be refused without `--force` and,
// unless its file is empty, must succeed with it.
std::vector<ImageCheckCase> imagesThatCannotBeRight() {
  return {
      {"empty update", "update", {}, {"is empty (0 bytes)"}},
      {"Intel HEX update",
       "update",
       Bytes(kIntelHex.begin(), kIntelHex.end()),
       {"Intel HEX text", "objcopy -O binary", "--force"}},
      {"S-record se",
       "se",
       Bytes(kSRecord.begin(), kSRecord.end()),
       {"Motorola S-record text", "objcopy -O binary"}},
      {"package to update",
       "update",
       packageFor(kSimFamily, kSimChip),
       {"pkqvo package", "qvo_zigbee bootloader"}},
      {"package for EFR32MG24 to an EFR32MG21 board",
       "bootloader",
       packageFor(5, 1),
       {"built for EFR32MG24 (EFR32MG24A010F1024IM40)",
        "the board is EFR32MG21 (EFR32MG21A020F1024IM32)", "built for EFR32MG21; --force"}},
  };
}

TEST(UpgradeE2E, ImagesThatCannotBeRightAreRefusedBeforeAnyWrite) {
  for (const auto& c : imagesThatCannotBeRight()) {
    SCOPED_TRACE(c.name);
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const ToolRun run = sim.runTool({c.command, sim.writeFile("image", c.file)});
    EXPECT_EQ(run.exit_status, kToolFailed);
    // Today's lines up to the refusal, and nothing after them.
    const auto lines = screen(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], stepText("Openning port", "OK"));
    // Only the start of the line is compared, because `update`, `se` and `bootloader` each print a
    // different version there.
    EXPECT_EQ(lines[1].rfind("\t\tSDK VERSION: ", 0), 0u);
    // The refusal must be the final record, and that one line must name the file and hold all the
    // expected words.
    const std::string record = lastLogLine(run.err);
    EXPECT_EQ(record.rfind("ERROR", 0), 0u) << run.err;
    EXPECT_NE(record.find(sim.path("image")), std::string::npos) << record;
    for (const auto& w : c.words) EXPECT_NE(record.find(w), std::string::npos) << record;
    const nlohmann::json board = sim.stop()["board"];
    EXPECT_EQ(board["flash_writes"], 0);
    EXPECT_TRUE(board["handovers"].empty());
  }
}

TEST(UpgradeE2E, ForceWritesWhatTheChecksWouldRefuse) {
  for (const auto& c : imagesThatCannotBeRight()) {
    if (c.file.empty()) continue;  // nothing to write, so no version can rise
    SCOPED_TRACE(c.name);
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    // The same files and commands as in the test above, on a fresh board each time. With `--force`
    // even the package built for another chip family is written and the version rises.
    const ToolRun run = sim.runTool({c.command, sim.writeFile("image", c.file), "--force"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(shows(run, stepText("UPDATE", "OK"))) << run.out;
  }
}

// A family the chip table does not know (an unwritten 0xFF) gives nothing to compare with.
TEST(UpgradeE2E, BoardOfUnknownFamilyTakesAnyBootloaderPackage) {
  // This is the very package that is refused for the default board, and it passes here without
  // `--force`.
  SimProcess sim({"--family", "255"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"bootloader", sim.writeFile("boot", packageFor(5, 1))});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(shows(run, stepText("UPDATE", "OK"))) << run.out;
}

// The bar is left as drawn; plain lines and JSON events end the step with FAIL, so a script
// reading them sees the failed step.
TEST(UpgradeE2E, WriteRefusedMidwayLeavesTheBarOpenAndEndsTheStepInPlainAndJson) {
  // 5000 bytes at 0x7E000: the third piece covers 0x7E060.
  SimProcess sim({"--refuse-write", "0x7E060"});
  ASSERT_TRUE(sim.started());
  const std::string image = sim.writeFile("app.bin", pattern(5000));
  const ToolRun run = sim.runTool({"update", image});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_NE(run.err.find("Invalid writeNVM: 0x00000001"), std::string::npos) << run.err;
  // The two accepted pieces are 96 of 5000 bytes, which whole-number division makes 1%. The output
  // must stop right after "(1%)", without even a newline.
  EXPECT_TRUE(run.out.ends_with(strfmt("(%d%%)", 96 * 100 / 5000))) << run.out;

  const ToolRun plain = sim.runTool({"update", image, "--progress", "plain"});
  EXPECT_EQ(plain.exit_status, kToolFailed);
  EXPECT_EQ(plain.out.find('\r'), std::string::npos) << plain.out;
  EXPECT_TRUE(plain.out.ends_with(stepText("Writing data", "FAIL") + "\n")) << plain.out;

  const ToolRun json = sim.runTool({"update", image, "--json"});
  EXPECT_EQ(json.exit_status, kToolFailed);
  const size_t fail = json.out.find(R"({"event":"step","step":"Writing data","result":"FAIL"})");
  ASSERT_NE(fail, std::string::npos) << json.out;
  // The search starts at the end of the FAIL line, so another step event after it would be found.
  EXPECT_EQ(json.out.find(R"("event":"step")", json.out.find('\n', fail)), std::string::npos)
      << "the last step";
  // The expected text stops in the middle of the error, before the rest of the message. Searching
  // from `fail` also checks the order: the result comes after the failed step.
  EXPECT_NE(
      json.out.find(
          R"({"event":"result","status":-1,"error":"the board refused the write at 0x0007E060 (status 0x01) while writing )",
          fail),
      std::string::npos)
      << json.out;

  const nlohmann::json board = sim.stop()["board"];
  EXPECT_EQ(board["flash_writes"], 6);  // two pieces in each run
  // One refusal in each run: the tool gives up at the first and does not try the piece again.
  EXPECT_EQ(board["refused_writes"], 3);
  EXPECT_TRUE(board["handovers"].empty());
}

// Ctrl+C at about 30 % of the writes: the bar ends, the board's partial image is said, and the
// same command run again writes the whole image and completes the upgrade.
TEST(UpgradeE2E, InterruptedWritesAreCompletedByRunningTheSameCommandAgain) {
  DumpDir dump;
  // Paced like a UART, so that the interrupt comes while the pieces are being written.
  SimProcess sim({"--flash-dump", dump.file(), "--line-rate", "115200"});
  ASSERT_TRUE(sim.started());
  // 20000 bytes need three 0x2000 pages, so the image starts at 0x80000 - 0x6000 = 0x7A000. 416
  // full pieces of 48 bytes and one of 32 make the 417.
  const Bytes image = pattern(20000);  // 417 pieces at 0x7A000
  const std::string file = sim.writeFile("app.bin", image);
  RunOptions at30;
  // The interrupt is tied to the bar's text and not to a delay, so it does not depend on how fast
  // the machine is.
  at30.sigint_after = "(30%)";
  const ToolRun first = sim.runTool({"update", file}, at30);
  ASSERT_TRUE(first.sigint_sent) << first.out;
  EXPECT_EQ(first.term_signal, 0) << "the interrupt is handled, not fatal";
  EXPECT_EQ(first.exit_status, kToolFailed) << first.err;
  EXPECT_TRUE(shows(first, stepText("Writing data", "INTERRUPTED"))) << first.out;
  EXPECT_TRUE(first.out.ends_with(
      "The board holds a partial image; run the same command again to complete it.\n"))
      << first.out;
  const size_t at = first.err.find("Writing data interrupted at 0x");
  ASSERT_NE(at, std::string::npos) << first.err;
  // The found text is 30 characters long and ends in "0x", so +28 starts at that prefix; ten
  // characters take it and the eight hex digits, which stoul accepts in base 16.
  const uint32_t reached = std::stoul(first.err.substr(at + 28, 10), nullptr, 16);
  EXPECT_GE(reached, 0x7A000u + 20000 * 30 / 100);
  // More pieces may go out between the bar showing 30% and the tool noticing the signal, so the
  // upper bound leaves room up to 60%.
  EXPECT_LT(reached, 0x7A000u + 20000 * 60 / 100);
  EXPECT_NE(first.err.find("was interrupted. Hint: the board holds a partial image"),
            std::string::npos)
      << first.err;
  // No hand-over yet, so the board has not been told to install the partial image. It also means
  // that entry 0, read after the second run, belongs to that run.
  EXPECT_TRUE(sim.state()["board"]["handovers"].empty());

  const ToolRun second = sim.runTool({"update", file});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(shows(second, stepText("UPDATE", "OK"))) << second.out;
  const nlohmann::json state = sim.stop();
  const auto& handover = state["board"]["handovers"][0];
  EXPECT_EQ(handover["address"], 0x7A000);
  EXPECT_EQ(flashAt(state, dump, 0x7A000, image.size()), image);
}

// Takes the full 30 s restart wait: the one slow test of this file.
TEST(UpgradeE2E, BoardThatNeverReturnsEndsWithTimeoutSlow) {
  SimProcess sim({"--never-return"});
  ASSERT_TRUE(sim.started());
  RunOptions options;
  // Leaves the tool well over its 30 s wait, so that it ends by its own TIMEOUT and is not cut off
  // by the test.
  options.timeout = std::chrono::milliseconds(50000);
  const ToolRun run = sim.runTool({"update", sim.writeFile("app.bin", pattern(500))}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_TRUE(shows(run, stepText("", "TIMEOUT"))) << run.out;
  EXPECT_NE(run.err.find("Reset protocol fail"), std::string::npos);
  // About 30 s of 2.1 s attempts: every spinner frame, in order, more than once.
  size_t frames = 0;
  // The mark moves right and back, so the middle frame appears twice in the cycle of four.
  // "Waiting for update[" has 19 characters, and the three after it are the frame.
  const char* spinner[] = {"*  ", " * ", "  *", " * "};
  for (size_t at = run.out.find("Waiting for update["); at != std::string::npos;
       at = run.out.find("Waiting for update[", at + 1), ++frames) {
    EXPECT_EQ(run.out.substr(at + 19, 3), spinner[frames % 4]);
  }
  // 30 s divided by 2.1 s is about 14.3 attempts; the bounds allow for some drift either way.
  EXPECT_GE(frames, 13u);
  EXPECT_LE(frames, 16u);
}

}  // namespace
}  // namespace qvo::e2e
