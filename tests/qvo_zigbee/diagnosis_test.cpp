/*
 * Checks the sentences a failed run leaves for its user: an error, and a hint that may be empty.
 * The first tests go through diagnose, rememberDiagnosis and Main, then read the result back from
 * lastDiagnosis, a value that outlives the call that set it. The later tests build a Diagnosis
 * straight from port facts, a firmware version, a failed transfer or a service's refusal, and
 * compare its words with a table, so a change of wording has to be made here as well.
 */
#include "qvo_zigbee/diagnosis.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvo_zigbee/qvo_zigbee.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

// Clearing on both sides matters because the last diagnosis survives a test: a leftover would let
// lastDiagnosis() look set when the code under test had stored nothing, and would reach later
// tests in the same program.
class DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override { clearDiagnosis(); }
  void TearDown() override { clearDiagnosis(); }
};

// Two calls in a row show the difference between the log, which keeps both records in order, and
// the remembered value, which the second call replaces. The empty hint also leaves out the ".
// Hint: " part of the record.
TEST_F(DiagnosisTest, OneErrorRecordAndTheRunKeepsTheLast) {
  test::LogCapture log;
  diagnose({"cannot open /dev/ttyUSB9: No such file or directory", "plug the board in"});
  diagnose({"second", ""});
  EXPECT_EQ(log.text(),
            "ERROR cannot open /dev/ttyUSB9: No such file or directory. Hint: plug the board in\n"
            "ERROR second\n");
  // ASSERT stops the test here when nothing was remembered, since the next lines dereference the
  // result.
  ASSERT_TRUE(lastDiagnosis());
  EXPECT_EQ(lastDiagnosis()->error, "second");
  EXPECT_EQ(lastDiagnosis()->hint, "");
}

// The counterpart of diagnose: the value is stored just the same, but the captured log has to stay
// empty.
TEST_F(DiagnosisTest, RememberedWithoutALogRecord) {
  test::LogCapture log;
  rememberDiagnosis({"e", "h"});
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(lastDiagnosis()->hint, "h");
}

// Main takes writable char pointers, so the words come in by value and the loop binds by
// reference. The pointers then lead into strings that live until Main returns; a copy made in the
// loop would leave them dangling.
int runMain(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return Main(static_cast<int>(argv.size()), argv.data());
}

// A log that cannot be set up prints nothing, yet the run still knows why it failed.
TEST_F(DiagnosisTest, LogSetUpFailureIsKeptSilently) {
  ::testing::internal::CaptureStderr();
  // The log's folder does not exist, and opening a file does not create its parent folders, so the
  // set-up fails. The process id makes it unlikely that such a folder is there by chance.
  const std::string nowhere = "/nonexistent-" + std::to_string(::getpid()) + "/run.log";
  EXPECT_EQ(runMain({"qvo_zigbee", "info", "-d", "/dev/null", "-dbgo", nowhere}), -1);
  // This call also ends the capture begun above, so it has to come after the run.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(lastDiagnosis());
  // The error has to name the path that failed and the hint the option that set it; the rest of
  // the wording is left free.
  EXPECT_NE(lastDiagnosis()->error.find(nowhere), std::string::npos);
  EXPECT_NE(lastDiagnosis()->hint.find("-dbgo"), std::string::npos);
}

// The causes that the end-to-end table cannot stage on a test machine: USB ports to list,
// the remote forms, a service that is not there, a version request that goes unanswered.
TEST_F(DiagnosisTest, PortCausesNameTheDeviceTheReasonAndTheFix) {
  // One port without USB ids and one with all its details. The expected texts show the first as
  // its bare path, the second with its ids as four hex digits, its serial number and its
  // description.
  const std::vector<PortRecord> usb = {
      {"/dev/ttyS0", 0, 0, std::nullopt, ""},
      {"/dev/ttyUSB0", 0x10C4, 0xEA60, std::string("0001"), "CP2102 USB to UART"}};
  const PortFacts local = portFacts("/dev/ttyUSB9", 115200);
  const PortFacts remote = portFacts("/dev/ttyUSB9@boardhost:8765/s3cret", 115200);
  const PortFacts alias = portFacts("uuid:0002", 115200, std::nullopt);
  // Each diagnosis is made while the table is built, so the loop has only to compare; the name
  // tells which row failed.
  struct Case {
    const char* name;
    Diagnosis got;
    std::string error;
    std::string hint;
  } cases[] = {
      {"missing, with ports present",
       openFailureDiagnosis(local, {PortErrorKind::Missing, 2, "No such file or directory"}, usb),
       "cannot open /dev/ttyUSB9: No such file or directory",
       "the serial ports present are: /dev/ttyS0, /dev/ttyUSB0 (10C4:EA60 serial 0001 CP2102 USB "
       "to UART); name the board by its stable path under /dev/serial/by-id"},
      {"missing on a service host",
       openFailureDiagnosis(remote, {PortErrorKind::Missing, 0, "No such file or directory"}, {}),
       "cannot open /dev/ttyUSB9@boardhost:8765/*** through the service at "
       "ws://boardhost:8765/***: "
       "No such file or directory",
       "the service lists no serial port: check the board's cable on its host"},
      {"permission on a service host",
       openFailureDiagnosis(remote, {PortErrorKind::PermissionDenied, 0, "Permission denied"}, {}),
       "cannot open /dev/ttyUSB9@boardhost:8765/*** through the service at "
       "ws://boardhost:8765/***: "
       "Permission denied",
       "the service's user on its host needs the dialout group"},
      {"service not there",
       openFailureDiagnosis(remote, {PortErrorKind::ServiceUnreachable, 111, "Connection refused"},
                            {}),
       "cannot reach the serial service at ws://boardhost:8765/*** for "
       "/dev/ttyUSB9@boardhost:8765/***: Connection refused",
       "check that qvo_serial_service runs on that host and port and listens on an address this "
       "machine reaches (--listen)"},
      {"service flooding the connection",
       openFailureDiagnosis(remote,
                            {PortErrorKind::ServiceFlooded, 0,
                             "the service sent a message of more than 1048576 bytes, more than "
                             "the protocol needs"},
                            {}),
       "the connection to the serial service at ws://boardhost:8765/*** for "
       "/dev/ttyUSB9@boardhost:8765/*** was given up: the service sent a message of more than "
       "1048576 bytes, more than the protocol needs",
       "check that ws://boardhost:8765/*** is a qvo_serial_service and not another program on "
       "that port"},
      {"alias resolved to a device that then failed",
       openFailureDiagnosis(portFacts("uuid:0001", 115200, "/dev/ttyUSB0"),
                            {PortErrorKind::Other, 5, "Input/output error"}, {}),
       "cannot open /dev/ttyUSB0 (given as uuid:0001): Input/output error", ""},
      {"alias that matched nothing",
       openFailureDiagnosis(alias, {PortErrorKind::NoSuchAlias, 0, ""}, usb),
       "the alias uuid:0002 matched no port; ports seen: /dev/ttyS0, /dev/ttyUSB0 (10C4:EA60 "
       "serial 0001 CP2102 USB to UART)",
       "check the vendor and product id (vidpid:0xVVVVPPPP), the serial number (uuid:...) and "
       "the #index against qvo_zigbee list; -d also takes a device name"},
      {"board on newer firmware", versionFailureDiagnosis(local, 13, 16),
       "the board on /dev/ttyUSB9 speaks EZSP protocol version 16, not the 13 asked for",
       "run again with -pv auto (or -pv 16)"},
      {"board beyond the versions spoken", versionFailureDiagnosis(local, 13, 19),
       "the board on /dev/ttyUSB9 speaks EZSP protocol version 19, not the 13 asked for",
       "this tool speaks EZSP protocol versions 8 to 18"},
      {"version request unanswered", versionFailureDiagnosis(local, 13, std::nullopt),
       "the board on /dev/ttyUSB9 answered the ASH reset but not the EZSP version request",
       resetFailureDiagnosis(local).hint},
  };
  // Whole sentences are compared here, not fragments. Two version rows differ by range alone: 16
  // lies within 8 to 18, so the hint offers -pv 16, while 19 lies beyond it and the hint gives the
  // range instead. The unanswered request borrows its hint from resetFailureDiagnosis, so those
  // two must stay the same whatever the words are.
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.error, c.error) << c.name;
    EXPECT_EQ(c.got.hint, c.hint) << c.name;
  }
}

// A failed write names its cause before the file, and only a line that carried no answer is
// sent to the cable and to running again.
TEST_F(DiagnosisTest, FailedWriteLeadsWithItsCauseAndItsHintFitsIt) {
  // Status 0x01 is an answer, a refusal by the board, so trying again is not advised. The timeout
  // means no valid answer came, which is where the cable and a second run come in.
  const struct {
    int status;
    std::string error_start;
    bool retry_helps;
  } cases[] = {
      {0x01, "the board refused the write at 0x0007E060 (status 0x01) while writing app.bin",
       false},
      {ZigbeeStatus::STATUS_RESPONSE_TIMOUT,
       "no valid answer from the board to the write at 0x0007E060 (STATUS_RESPONSE_TIMOUT) while "
       "writing app.bin",
       true},
  };
  for (const auto& c : cases) {
    // The numbers give the progress text: 0x7E060 - 0x7E000 = 0x60, hence "96 of 5000 bytes". The
    // address reached, not the start, is the one named in the refused write.
    const TransferFailure f{.kind = TransferFailure::Kind::Write,
                            .start = 0x7E000,
                            .reached = 0x7E060,
                            .total = 5000,
                            .status = c.status};
    const Diagnosis d = transferFailureDiagnosis("app.bin", f);
    EXPECT_TRUE(d.error.starts_with(c.error_start)) << d.error;
    EXPECT_NE(d.error.find("96 of 5000 bytes written from 0x0007E000"), std::string::npos);
    // Comparing the two booleans checks both directions: the words must be present when a retry
    // helps and absent when it does not.
    EXPECT_EQ(d.hint.find("cable") != std::string::npos, c.retry_helps) << d.hint;
    EXPECT_EQ(d.hint.find("again to complete") != std::string::npos, c.retry_helps) << d.hint;
  }
}

// Every refusal the serial service sends for an open, as its words arrive, gets a fix of its
// own; a refusal that no rule knows still gets one.
TEST_F(DiagnosisTest, EveryServiceRefusalHasAHint) {
  const PortFacts remote = portFacts("/dev/pts/3@boardhost:8765", 115200);
  // Each hint is checked by a telling fragment. The last two reasons match no special rule and
  // share the fallback, which points to the service's log.
  const struct {
    std::string reason;
    std::string hint_words;
  } cases[] = {
      {"/dev/pts/3 is a pseudo-terminal; the service offers those only when started with "
       "--allow-pty or with the line in its QVO_EXTRA_PORTS",
       "start the service with --allow-pty, or with the line in its QVO_EXTRA_PORTS"},
      {"/dev/null is not a serial line of this machine", "qvo_zigbee list -d @host:port"},
      {"a device name may not hold a NUL byte", "without control characters"},
      {"this connection already serves /dev/ttyS0; open another connection for /dev/pts/3",
       "a connection of its own"},
      {"the service gave no answer to \"open\"", "check that it still runs"},
      {"WebSocket upgrade refused: HTTP 400 Bad Request", "check the host and the port"},
      {"open /dev/pts/3: Input/output error", "the service's log on its host says why"},
      {"unknown action \"opne\"", "the service's log on its host says why"},
  };
  for (const auto& c : cases) {
    // The plain text from the service is turned into a PortError first. A reason sorted under
    // another kind ends the test, as the error expected below would not fit it.
    const PortError refused = serviceRefusal(c.reason);
    ASSERT_EQ(refused.kind, PortErrorKind::ServiceRefused) << c.reason;
    const Diagnosis d = openFailureDiagnosis(remote, refused, {});
    // The service's own words must close the error unchanged, whatever hint is chosen for them.
    EXPECT_EQ(d.error,
              "the serial service at ws://boardhost:8765 refused to open "
              "/dev/pts/3@boardhost:8765: " +
                  c.reason);
    EXPECT_NE(d.hint.find(c.hint_words), std::string::npos) << c.reason << "\n" << d.hint;
  }
}

}  // namespace
}  // namespace qvo
