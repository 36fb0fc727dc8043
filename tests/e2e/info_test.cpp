// The info command of the real binary against pomelo_sim: the report byte for byte.
#include <gtest/gtest.h>
#include "support/console_text.hpp"

#include <cstdlib>
#include <ctime>

#include "common/strfmt.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

// The board that the simulator is told to be, and the report it must give.
const std::vector<std::string> kBoard = {"--core-version",
                                         "0x0102",
                                         "--build-seq",
                                         "1234",
                                         "--build-ts",
                                         "1684332202",
                                         "--hw-revision",
                                         "0x00a1",
                                         "--sdk-version",
                                         "0x0203000A",
                                         "--chip-uuid",
                                         "0x0011223344556677",
                                         "--sn",
                                         "0102030405060708AADE64643930008A",
                                         "--bootloader-version",
                                         "0x02030003",
                                         "--bootloader-crc32",
                                         "0xDEADBEEF",
                                         "--lock-status",
                                         "2",
                                         "--se-version",
                                         "0x00010002",
                                         "--image-base-min",
                                         "0x40000",
                                         "--image-base-max",
                                         "0x80000",
                                         "--page-size",
                                         "0x2000",
                                         "--family",
                                         "1",
                                         "--chip",
                                         "4",
                                         "--crc32-key-update",
                                         "0x12345678",
                                         "--flags",
                                         "3",
                                         "--mfg-string",
                                         "Marqen",
                                         "--board-name",
                                         "Pomelo"};

// The firmware lines that the full and the short report share, written out from kBoard's options.
// The version 0x0203000A prints one byte at a time in decimal, so its last byte 0A reads 10, while
// the core version and the CRC stay hexadecimal. Build sequence 1234 is padded to eight digits,
// and build time 1684332202 is 14:03:22 in UTC. A change to one of those options in kBoard needs
// the same change here.
const std::string kFirmwareFixed =
    "\n\tFIRMWARE:\n"
    "\t\tQVO CORE VERSION: \t0102\n"
    "\t\tBUILD SEQUENCE: \t00001234\n"
    "\t\tBUILD DATETIME: \t2023-05-17T14:03:22\n"
    "\t\tVERSION: \t\t02.03.00.10\n"
    "\t\tBOOTLOADER VERSION: \t02.03.00.03\n"
    "\t\tBOOTLOADER CRC32: \tdeadbeef\n";

// Stops before the LOCK line because the tests differ from there on: the lock text changes with
// --lock-status, and the short block has no FAMILY or CHIP line.
const std::string kHardwareFixed =
    "\n\tHARDWARE:\n"
    "\t\tREVISION: \t00a1\n"
    "\t\tCHIP UUID: \t0011223344556677\n";

// Decoded from the 16 bytes of --sn, with multi-byte fields least significant byte first. The
// first eight bytes reversed give the UUID; AA DE 64 64 is 0x6464DEAA, or 1684332202, the same
// moment as the build time; 39 30 00 is 0x003039, printed as 012345 in decimal; the last byte, 8A,
// is the CRC8.
const std::string kSn =
    "\n\tSN:\n"
    "\t\tRAW: 01 02 03 04 05 06 07 08 AA DE 64 64 39 30 00 8A\n"
    "\t\tPRG. UUID: \t0807060504030201\n"
    "\t\tTIMESATMP: \t2023-05-17T14:03:22\n"
    "\t\tSEQUENCE: \t012345\n"
    "\t\tCRC8: \t\t8a\n"
    "\t\tVALID: \t\tYES\n";

// The leading carriage return is part of what the tool writes. These tests compare raw output, not
// what a terminal would show, so it has to be in the expected text.
std::string stepLine(const char* text) {
  return "\r" + test::stepText(text, "OK") + "\n";
}

// A token prints at its full width of 16 bytes, with NULs after the text: "Marqen" has 6
// characters and is followed by 10 NULs. The text must not be longer than 16, because the
// subtraction is unsigned and would wrap to a huge length.
std::string token(const std::string& text) {
  return "\t\t" + text + std::string(16 - text.size(), '\0') + "\n";
}

// Times in the report are local: the tool runs in UTC here so the text is fixed.
using InfoCommand = test::UtcZone;

// Depends on the UTC fixture: the two times inside the expected text would shift with any other
// zone.
TEST_F(InfoCommand, FullBlockReportIsExact) {
  SimProcess sim(kBoard);
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // One comparison of the whole output, so the order of the lines, their tabs and the NUL padding
  // all count. The image limits and the page size print as eight hexadecimal digits without a
  // prefix: 0x40000 becomes 00040000.
  EXPECT_EQ(run.out, stepLine("Openning port") + "\n\t\t\t\tBOARD INFORMATION\n" + kFirmwareFixed +
                         "\t\tSE VERSION:       \t00.01.00.02\n"
                         "\t\tIMAGE MIN:       \t00040000\n"
                         "\t\tIMAGE MAX:       \t00080000\n"
                         "\t\tPAGE SIZE:       \t00002000\n"
                         "\t\tCRC32 KEY UPDATE:\t12345678\n"
                         "\t\tUSER DATA:\t\tVALID\n"
                         "\t\tUSER DATA PIN:\tVALID\n" +
                         kHardwareFixed +
                         "\t\tLOCK: \t\tAPP_LOCKED\n"
                         "\t\tFAMILY: \tEFR32MG21\n"
                         "\t\tCHIP: \t\tEFR32MG21A020F1024IM32\n" +
                         kSn + "\n\tMFG STRING:\n" + token("Marqen") + "\n\tMFG_BOARD_NAME:\n" +
                         token("Pomelo") + stepLine("Close port"));
}

// Covers three fallbacks in one run: a block that ends early, a lock status without a name, and
// tokens that the board refuses to give. None of them is an error, so the exit status stays 0.
TEST_F(InfoCommand, ShortBlockUnknownLockAndMissingTokens) {
  std::vector<std::string> args = kBoard;
  // These go after kBoard's own options, so --lock-status is given twice, first 2 and then 5. The
  // expected LOCK:UNKNOWN relies on the later one winning.
  for (const char* extra : {"--block-length", "49", "--lock-status", "5", "--token-error"})
    args.push_back(extra);
  SimProcess sim(args);
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info", "--protocol_version", "13", "-b", "115200"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // kBoard still asks for SE version 0x00010002, but the 49-byte block makes it read as zeros. The
  // lines from IMAGE MIN to USER DATA PIN, and FAMILY and CHIP, are left out altogether.
  EXPECT_EQ(run.out, stepLine("Openning port") + "\n\t\t\t\tBOARD INFORMATION\n" + kFirmwareFixed +
                         "\t\tSE VERSION:       \t00.00.00.00\n" + kHardwareFixed +
                         "\t\tLOCK:UNKNOWN\n" + kSn +
                         "\n\tMFG STRING:\n\t\tNone\n\n\tMFG_BOARD_NAME:\n\t\tNone\n" +
                         stepLine("Close port"));
}

// The exit status 255 is the tool's -1 as the shell sees it, cut to one byte. Standard output is
// empty, without even the port's step line, so the version has to be agreed before that line is
// printed.
TEST_F(InfoCommand, ProtocolVersionMustMatchTheBoard) {
  SimProcess sim({"--protocol-version", "9"});
  ASSERT_TRUE(sim.started());
  const ToolRun mismatch = sim.runTool({"info"});
  EXPECT_EQ(mismatch.exit_status, 255);
  EXPECT_EQ(mismatch.out, "");
  EXPECT_NE(mismatch.err.find("Set version protocol fail"), std::string::npos) << mismatch.err;

  // The same simulator serves this run, so the refused attempt must also leave the board able to
  // accept a new connection.
  const ToolRun match = sim.runTool({"info", "-pv", "9"});
  EXPECT_EQ(match.exit_status, 0) << match.err;
  EXPECT_NE(match.out.find("BOARD INFORMATION"), std::string::npos);
}

// The tool's NAK of a damaged reply acknowledges that frame, so the board sends nothing again
// and the failure reads as it always did.
TEST_F(InfoCommand, DamagedReplyIsNakedWithoutAResend) {
  SimProcess sim({"--damage-frame", "2"});  // 1: the version reply, 2: the block's
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info"});
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_NE(run.err.find("Invalid readNVM: 0x000F0003"), std::string::npos) << run.err;
  // The counters are read after the tool has exited, so they cover the whole run. Two commands are
  // the version request and the block read.
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(state["board"]["resent_frames"], 0);
  EXPECT_EQ(state["board"]["ezsp_commands"], 2) << "nothing more after the failed read";
}

// With no answer to the first request the run ends before the port's step line, which leaves
// standard output empty and the diagnosis on standard error only.
TEST_F(InfoCommand, SilentBoardEndsWithMinusOneAndNoReport) {
  SimProcess sim({"--never-answer"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info"});
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("CRITICAL"), std::string::npos) << run.err;
}

// Exit status 2 marks a usage error, as opposed to 255 for a failed run. The zero byte count shows
// that the arguments are checked before anything is written to the line, and the zero reset count
// that the board was not restarted.
TEST_F(InfoCommand, UsageErrorLeavesTheBoardUntouched) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info", "--debug", "info"});
  EXPECT_EQ(run.exit_status, 2);
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(state["line"]["bytes_from_host"], 0) << state.dump();
  EXPECT_EQ(state["board"]["ash_resets"], 0);
}

}  // namespace
}  // namespace qvo::e2e
