/*
 * Checks what a Port does when its line fails, refuses or is not open, under both error policies:
 * raise a QVOSerialPortException, or return a neutral value. The fixture hands the port a scripted
 * FakeLine and keeps a share of it, so a test can inject failures and count calls while the port
 * exists and after it is gone. A log capture runs beside it, since the policy also decides which
 * failures leave a log line.
 */
#include "port/qvo_serialport.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/log.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

using test::FakeLine;

// The line is shared with the port under test and the log is captured from INFO up, so the DEBUG
// lines of a port do not disturb the exact comparisons of the text.
class PortPolicyTest : public ::testing::Test {
 protected:
  std::unique_ptr<Port> makePort(bool raise) {
    return test::makeFakePort(line, "/dev/fake0", 115200, raise);
  }
  // The message of the QVOSerialPortException that `call` raises, or "" when none.
  template <typename Call>
  std::string raised(Call call) {
    // Another exception type is not caught here and fails the test.
    try {
      call();
    } catch (const QVOSerialPortException& e) {
      // The message is read through the base class, which proves that callers who catch only
      // QVOIOException see the same text.
      const QVOIOException& base = e;
      return base.what();
    }
    return "";
  }

  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  test::LogCapture logged{log::INFO};
};

// One row per operation: its call, its exception message, its neutral result as text.
struct OpCase {
  // The name in the "***Exception" log line. ReadAvailable shares "Port.Read" and the message
  // "Read" with Read.
  const char* label;
  const char* message;
  std::function<std::string(Port&)> call;
  const char* neutral;
};

// Sizes and flags are turned into text so that operations with different return types fit one
// table; "0" is a false Write, an empty read or nothing waiting.
const OpCase kOps[] = {
    {"Port.Write", "Write", [](Port& p) { return std::to_string(p.Write(Bytes{0x01})); }, "0"},
    {"Port.Read", "Read", [](Port& p) { return std::to_string(p.Read(3).size()); }, "0"},
    {"Port.Read", "Read",
     [](Port& p) { return std::to_string(p.ReadAvailable(3, std::chrono::seconds(1)).size()); },
     "0"},
    {"Port.inWaiting", "inWaiting", [](Port& p) { return std::to_string(p.inWaiting()); }, "0"},
};

TEST_F(PortPolicyTest, NotOpenRaisesOrGivesNeutralResultWithoutLogging) {
  for (const OpCase& op : kOps) {
    auto loud = makePort(true);
    EXPECT_EQ(raised([&] { op.call(*loud); }), "Port is not open") << op.label;
    auto quiet = makePort(false);
    EXPECT_EQ(op.call(*quiet), op.neutral) << op.label;
  }
  // The refusal happens in the port itself: the line saw no call from any of the eight ports.
  EXPECT_EQ(line->calls, 0);
  EXPECT_EQ(logged.text(), "");
}

TEST_F(PortPolicyTest, FailuresAreLoggedThenRaisedOrNeutral) {
  // With input waiting, an empty result can only come from the injected failure, not from an empty
  // line.
  line->push(Bytes(64, 0x55));
  for (const bool raise : {true, false}) {
    for (const OpCase& op : kOps) {
      // The line outlives each port, so its count must restart before the open; otherwise call 2
      // would not be the operation under test.
      line->calls = 0;
      line->fail_on_call = 2;  // the open is call 1
      logged.clear();
      auto port = makePort(raise);
      ASSERT_TRUE(port->Open());
      std::string result;
      const std::string message = raised([&] { result = op.call(*port); });
      EXPECT_EQ(message, raise ? op.message : "") << op.label;
      if (!raise) {
        EXPECT_EQ(result, op.neutral) << op.label;
      }
      EXPECT_NE(
          logged.text().find(std::string("ERROR ***Exception ") + op.label + ":injected failure"),
          std::string::npos)
          << logged.text();
      // A failed operation leaves the error line alone, without a traffic line for bytes that
      // never came.
      EXPECT_EQ(logged.text().find("SerialPort.Read("), std::string::npos) << op.label;
    }
  }
}

TEST_F(PortPolicyTest, OpenFailureAndRefusal) {
  line->fail_open = true;
  auto loud = makePort(true);
  EXPECT_EQ(raised([&] { loud->Open(); }), "Can't open port");
  EXPECT_FALSE(loud->isOpened());
  auto quiet = makePort(false);
  EXPECT_FALSE(quiet->Open());
  EXPECT_NE(logged.text().find("ERROR ***Exception Port.Open:injected open failure"),
            std::string::npos);

  // A line that refuses to open differs from one that throws: the result is false even under the
  // raise policy, and nothing is logged.
  line->fail_open = false;
  line->refuse_open = true;
  logged.clear();
  EXPECT_FALSE(loud->Open());
  EXPECT_FALSE(loud->isOpened());
  EXPECT_EQ(logged.text(), "");
}

// The first open succeeded, so the flag must be cleared by the failed second one and not keep its
// old value.
TEST_F(PortPolicyTest, FailedReopenLeavesThePortClosed) {
  auto port = makePort(false);
  ASSERT_TRUE(port->Open());
  line->fail_open = true;
  EXPECT_FALSE(port->Open());
  EXPECT_FALSE(port->isOpened());
}

// The silent argument of Close suppresses the log line only; under the raise policy the exception
// still comes. The ports here were never opened, yet Close reaches the line.
TEST_F(PortPolicyTest, CloseFailureFollowsPolicyAndSilence) {
  line->fail_close = true;
  auto loud = makePort(true);
  EXPECT_EQ(raised([&] { loud->Close(); }), "Close");
  EXPECT_NE(logged.text().find("ERROR ***Exception Port.Close:injected close failure"),
            std::string::npos);
  logged.clear();
  EXPECT_EQ(raised([&] { loud->Close(true); }), "Close");
  auto quiet = makePort(false);
  quiet->Close(true);
  EXPECT_EQ(logged.text(), "");
  quiet->Close();
  EXPECT_NE(logged.text().find("ERROR ***Exception Port.Close:"), std::string::npos);
}

TEST_F(PortPolicyTest, DestructionClosesSilentlyEvenUnderTheRaisePolicy) {
  {
    auto port = makePort(true);
    ASSERT_TRUE(port->Open());
    // Set after the open, so that the destructor's close is what fails. An exception leaving a
    // destructor would end the program.
    line->fail_close = true;
  }
  EXPECT_EQ(line->closes, 1);
  EXPECT_EQ(logged.text(), "");
  {
    line->fail_close = false;
    auto port = makePort(true);
    ASSERT_TRUE(port->Open());
  }
  EXPECT_EQ(line->closes, 2);
  EXPECT_EQ(logged.text(), "");
}

TEST_F(PortPolicyTest, CloseLogsTheClosingLineAndClearsTheFlag) {
  auto port = makePort(true);
  ASSERT_TRUE(port->Open());
  port->Close();
  EXPECT_FALSE(port->isOpened());
  EXPECT_EQ(logged.text(), "INFO Port /dev/fake0 has been closed!\n");
  EXPECT_EQ(raised([&] { port->Write(Bytes{1}); }), "Port is not open");
}

TEST_F(PortPolicyTest, TrafficLogLinesAndZeroSizedRead) {
  auto port = makePort(true);
  ASSERT_TRUE(port->Open());
  line->push(Bytes{0xDE, 0xAD});
  // A read of zero bytes does not touch the line but still writes its traffic line, with nothing
  // after the colon.
  const int calls = line->calls;
  EXPECT_EQ(port->Read(0), Bytes{});
  EXPECT_EQ(line->calls, calls);
  EXPECT_TRUE(port->Write(Bytes{0x1A, 0xC0}));
  EXPECT_EQ(port->Read(2), (Bytes{0xDE, 0xAD}));
  EXPECT_EQ(logged.text(),
            "INFO SerialPort.Read(/dev/fake0):\n"
            "INFO SerialPort.Write(/dev/fake0): 1A C0\n"
            "INFO SerialPort.Read(/dev/fake0): DE AD\n");
}

// A new port reports 3.0 s but its line waits 1 s per read until the timeout is set; a new
// timeout reaches the open line at once.
TEST_F(PortPolicyTest, ReadTimeoutReachesTheOpenLine) {
  // Declared before the port, because the line keeps a plain pointer to it and the port must be
  // destroyed first.
  test::FakeTime time;
  line->time = &time;
  auto port = makePort(false);
  ASSERT_TRUE(port->Open());
  EXPECT_DOUBLE_EQ(port->getReadTimeout(), 3.0);
  EXPECT_EQ(port->Read(1), Bytes{});
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 1.0);
  port->setReadTimeout(0.25);
  EXPECT_EQ(port->Read(1), Bytes{});
  // The clock adds up: 1.0 s from the first empty read plus 0.25 s from the second.
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 1.25);
}

// The settings can be changed and read back on a port that was never opened.
TEST_F(PortPolicyTest, TimeoutsAndSettings) {
  auto port = makePort(false);
  EXPECT_DOUBLE_EQ(port->getReadTimeout(), 3.0);
  port->setReadTimeout(0.25);
  EXPECT_DOUBLE_EQ(port->getReadTimeout(), 0.25);
  EXPECT_EQ(port->baudrate(), 115200);
  port->setBaudrate(460800);
  EXPECT_EQ(port->baudrate(), 460800);
  EXPECT_FALSE(port->raiseException());
  port->setRaiseException(true);
  EXPECT_TRUE(port->raiseException());
}

}  // namespace
}  // namespace qvo
