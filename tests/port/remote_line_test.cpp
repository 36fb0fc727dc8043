// A remote Port against a scripted service on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/interrupt.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_line.hpp"
#include "port/remote_protocol.hpp"
#include "port/remote_script_server.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

using test::LogCapture;
using test::ScriptServer;
using Client = ScriptServer::Client;

// The device part only travels to the service as text, so no such device has to exist on this
// machine.
const std::string kDev = "/dev/ttyREMOTE";

// Gives the "device@host:port" form, which makes a Port use the service instead of a local line.
std::string nameOn(ScriptServer& s) {
  return kDev + "@" + s.host();
}

// Throws when the message is not JSON or has no "action", so the handlers rely on well-formed
// requests from the port.
std::string actionOf(const std::string& message) {
  return nlohmann::json::parse(message).at("action").get<std::string>();
}

std::string done(const std::string& action, bool ok) {
  return remote::responseMessage(action, ok);
}

// A well-behaved service: every request done; written bytes come back as input, ahead of the
// reply, so they are in the port's buffer by the time Write returns.
void echoService(Client& c, const std::string& m) {
  const std::string action = actionOf(m);
  if (action == "write") {
    // The result is dereferenced without a test: a write request from the port carries a list of
    // byte values.
    auto buff = remote::bytesFromJson(nlohmann::json::parse(m)["params"]["buff"]);
    c.send(remote::readMessage(kDev, *buff));
  }
  c.send(done(action, true));
}

// A port that closed its connection is sure to have ended its thread.
void closeAndWait(Port& port, ScriptServer& server, int connections) {
  // The count covers all connections since the server started, so a test that opens its port twice
  // passes 2 the second time. A failed ASSERT here leaves only this helper, not the calling test.
  port.Close();
  ASSERT_TRUE(server.waitForClosedConnections(connections));
}

TEST(RemotePort, OpenWriteReadCloseSpeakThePeersProtocol) {
  ScriptServer server(echoService);
  LogCapture log(log::INFO);
  {
    // The third argument reaches the service as b_9bit, the fourth chooses the raise policy. The
    // block destroys the port before the requests and the log are examined.
    Port port(nameOn(server), 57600, true, true);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.isOpened());
    EXPECT_TRUE(port.Write(Bytes{0x1A, 0xC0}));
    EXPECT_EQ(port.inWaiting(), 2u);
    EXPECT_EQ(port.Read(2), (Bytes{0x1A, 0xC0}));
    closeAndWait(port, server, 1);
    EXPECT_FALSE(port.isOpened());
  }
  // The requests are compared as exact text, so member order and spacing count too. The bytes 0x1A
  // and 0xC0 appear as 26 and 192. The destructor of a port already closed adds no second close
  // request.
  EXPECT_EQ(
      server.received(),
      (std::vector<std::string>{
          R"({"action": "open", "params": {"device": "/dev/ttyREMOTE", "baudrate": 57600, "b_force": false, "b_9bit": true}})",
          R"({"action": "write", "params": {"device": "/dev/ttyREMOTE", "buff": [26, 192]}})",
          R"({"action": "close", "params": {"device": "/dev/ttyREMOTE"}})"}));
  // The fragments stop at the colon after the address, so none of them depends on the server's
  // port number.
  for (const char* line :
       {"Started thread for (/dev/ttyREMOTE 127.0.0.1:", "connecting to service:ws://127.0.0.1:",
        "connected to websocket service:127.0.0.1:",
        "sending request:{\"action\": \"open\", \"params\": {\"device\": \"/dev/ttyREMOTE\"",
        "SOCK.SEND(/dev/ttyREMOTE, 127.0.0.1:", "SOCK.CLOSE(/dev/ttyREMOTE, 127.0.0.1:",
        "Translate requests stopped!",
        "loop completed (/dev/ttyREMOTE, 127.0.0.1:", "Port /dev/ttyREMOTE has been closed!"})
    EXPECT_TRUE(log.has(line)) << line;
  EXPECT_FALSE(log.has("ERROR")) << log.text();
}

TEST(RemotePort, ReadIsAllOrNothingAndUnreadBytesOutliveClose) {
  ScriptServer server(echoService);
  LogCapture log(log::INFO);
  {
    Port port(nameOn(server), 115200, false, true);
    // Keeps the wait of the read below short, as it asks for one byte more than will ever come.
    port.setReadTimeout(0.05);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(Bytes{1, 2, 3}));
    // Three bytes are there and four are wanted: the read times out, returns nothing and leaves
    // all three in the buffer for the next call.
    EXPECT_EQ(port.Read(4), Bytes{});
    EXPECT_EQ(port.inWaiting(), 3u);
    EXPECT_EQ(port.Read(0), Bytes{});
    closeAndWait(port, server, 1);
    // The same Port makes a second connection. The unread bytes belong to the port and not to the
    // connection, so they are still there.
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.inWaiting(), 3u);
    EXPECT_EQ(port.Read(3), (Bytes{1, 2, 3}));
    closeAndWait(port, server, 2);
  }
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(log.has("timeout read from port:/dev/ttyREMOTE"));
}

// A service that answers "done": false has refused, which is no error of the line: Open returns
// false even under the raise policy. A later Write does raise, because the port is not open.
TEST(RemotePort, RefusedOpenReturnsFalseWithoutRaisingAndStopsTheThread) {
  ScriptServer server([](Client& c, const std::string& m) {
    c.send(remote::responseMessage(actionOf(m), false, std::string("in use")));
  });
  LogCapture log(log::INFO);
  {
    Port port(nameOn(server), 115200, false, true);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.isOpened());
    ASSERT_TRUE(server.waitForClosedConnections(1));
    port.Close();  // no thread left: nothing sent, nothing logged
    EXPECT_THROW(port.Write(Bytes{1}), QVOSerialPortException);
  }
  // Only the open was sent; a refused port owes the service no close request.
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_FALSE(log.has("has been closed"));
}

// Neither the constructor nor Close connects; the connection is made by Open. The log is captured
// at DEBUG so that the absence of INFO lines is seen among whatever else is logged.
TEST(RemotePort, CloseOfANeverOpenedPortSendsAndLogsNothing) {
  ScriptServer server(echoService);
  LogCapture log(log::DEBUG);
  {
    Port port(nameOn(server));
    port.Close();
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(log.text().find("INFO"), std::string::npos) << log.text();
}

TEST(RemotePort, MissingReplyIsLoggedAndALateOneDoesNotAnswerTheNextRequest) {
  int writes = 0;
  ScriptServer server([&](Client& c, const std::string& m) {
    const std::string action = actionOf(m);
    if (action != "write") return c.send(done(action, true));
    // From the second write on, the reply is immediate and says true. The first write's late reply
    // says false, so if the second request took it, that Write would return false and the test
    // would notice.
    if (++writes > 1) return c.send(done(action, true));
    // The first write's reply comes after its wait has ended, followed by a marker byte.
    c.sendAfter(std::chrono::milliseconds(300),
                {done(action, false), remote::readMessage(kDev, Bytes{0x55})});
  });
  LogCapture log(log::INFO);
  {
    Port port(nameOn(server), 115200, false, true);
    // Well under the 300 ms after which the service sends the first write's reply, so that wait is
    // sure to end first.
    port.setNetworkResponseTimeout(0.1);
    ASSERT_TRUE(port.Open());
    // A missing reply gives false and a log line, not an exception, although this port has the
    // raise policy.
    EXPECT_FALSE(port.Write(Bytes{0xAA}));
    EXPECT_EQ(port.Read(1), Bytes{0x55});  // the late reply has arrived by now
    EXPECT_TRUE(port.Write(Bytes{0xBB}));
    closeAndWait(port, server, 1);
  }
  EXPECT_TRUE(log.has(
      R"(ERROR NO response for request:{"action": "write", "params": {"device": "/dev/ttyREMOTE", "buff": [170]}} (Timeout:0.10))"));
}

// The service accepts the connection but its handler does nothing. The open gives up after 0.1 s
// and the client ends the connection itself, which the wait below confirms.
TEST(RemotePort, UnansweredOpenReturnsFalseWithoutRaising) {
  ScriptServer server([](Client&, const std::string&) {});
  LogCapture log(log::INFO);
  {
    Port port(nameOn(server), 115200, false, true);
    port.setNetworkResponseTimeout(0.1);
    EXPECT_FALSE(port.Open());
    ASSERT_TRUE(server.waitForClosedConnections(1));
  }
  EXPECT_TRUE(log.has("NO response for request:{\"action\": \"open\""));
  EXPECT_TRUE(log.has("(Timeout:0.10)"));
}

// One message can be a reply and line input at once: "response" completes the open, while "action"
// with its "buff" gives the two bytes that Read returns. The input needs no "device" here.
TEST(RemotePort, AMessageWithBothMembersFeedsBothBuffers) {
  ScriptServer server([](Client& c, const std::string& m) {
    c.send(R"({"response": ")" + actionOf(m) +
           R"(", "done": true, "action": "read", "params": {"buff": [7, 8]}})");
  });
  Port port(nameOn(server), 115200, false, true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.Read(2), (Bytes{7, 8}));
}

TEST(RemotePort, UnusableServiceMessagesEndTheConnection) {
  const std::string bad[] = {
      "not json",
      R"([1, 2, 3])",
      R"({"action": "read"})",
      R"({"action": "read", "params": {"device": "/dev/ttyREMOTE"}})",
      R"({"action": "read", "params": {"buff": [1, 256]}})",
      R"({"action": "read", "params": {"buff": [0.5]}})",
      R"({"action": "read", "params": {"buff": "AQI="}})",
      // a reply nested 300 000 levels deep once overflowed the stack when it was copied
      R"({"response": "write", "done": true, "x": )" + std::string(300000, '[') +
          std::string(300000, ']') + "}",
  };
  std::mutex lock;
  // Written by the test and read in the service's handler, hence the mutex around both.
  std::string next;  // what the service sends after its reply to "open"
  ScriptServer server([&](Client& c, const std::string& m) {
    // The good reply goes first so that Open succeeds; the text that follows then has to end a
    // connection already in use.
    c.send(done(actionOf(m), true));
    std::lock_guard g(lock);
    c.send(next);
  });
  int connections = 0;
  for (const auto& text : bad) {
    {
      std::lock_guard g(lock);
      next = text;
    }
    // A fresh capture for each text, so that the error found at the end belongs to this text and
    // not to an earlier one.
    LogCapture log(log::ERROR);
    {
      // Without the raise policy, the calls on the lost connection show their neutral results
      // instead of throwing.
      Port port(nameOn(server), 115200, false, false);
      ASSERT_TRUE(port.Open()) << text;
      // Returns as soon as the connection is gone (the bound only guards against a hang).
      EXPECT_EQ(port.ReadAvailable(1, std::chrono::seconds(30)), Bytes{}) << text;
      EXPECT_FALSE(port.isOpened()) << text;
      EXPECT_FALSE(port.Write(Bytes{1})) << text;
      EXPECT_EQ(port.inWaiting(), 0u) << text;
      port.Close();
      // One server serves all the texts, so the expected count grows by one with each.
      ASSERT_TRUE(server.waitForClosedConnections(++connections));
    }
    EXPECT_TRUE(log.has("ERROR _process_websock (/dev/ttyREMOTE, 127.0.0.1:")) << text;
  }
}

// "buff" of `count` zero bytes: two text bytes per byte, so a message stays near 2 * count.
std::string zerosMessage(size_t count) {
  std::string buff;
  buff.reserve(2 * count);
  // The first number has no comma before it: a count of 3 gives 0,0,0, which is five characters.
  for (size_t i = 0; i < count; ++i) buff += i ? ",0" : "0";
  return R"({"action": "read", "params": {"device": "/dev/ttyREMOTE", "buff": [)" + buff + "]}}";
}

// A service that sends more than the protocol needs loses its connection, with the cause in
// the log and, when it spoils the open, in the port's open error.
TEST(RemotePort, AFloodingServiceLosesTheConnectionNotTheClientsMemory) {
  // A number takes two characters, hence the half; the 100 taken off leave 200 characters for the
  // text around the list. With a limit of 1048576 this is 524188 bytes.
  const size_t piece = remote::kMaxMessageBytes / 2 - 100;  // the most input one message holds
  // With a limit of 4194304 unread bytes this is 8 pieces, 4193504 bytes in all. A ninth brings
  // the sum to 4717692 and passes the limit.
  const size_t pieces_within = remote::kMaxUnreadInput / piece;
  // A flood either spoils the open or follows a good one, and "opens" tells which. For the replies
  // the count is the limit plus 2: the open takes one, eight may wait, and the tenth is one too
  // many.
  struct Case {
    const char* name;
    std::vector<std::string> answer_to_open;
    bool opens;
    std::string cause;
  } cases[] = {
      {"a reply larger than a message may be",
       {R"({"response": "open", "done": true, "x": ")" +
        std::string(remote::kMaxMessageBytes, 'x') + "\"}"},
       false,
       "the service sent a message of more than 1048576 bytes, more than the protocol needs"},
      {"more replies than requests",
       std::vector<std::string>(remote::kMaxQueuedReplies + 2, done("open", true)), true,
       "the service sent more than 8 replies that no request took"},
      {"line input that nobody reads",
       [&] {
         // The reply to the open comes first, so Open succeeds and the flood meets a port in use
         // that nobody reads from.
         std::vector<std::string> texts{done("open", true)};
         texts.insert(texts.end(), pieces_within + 1, zerosMessage(piece));
         return texts;
       }(),
       true, "the service sent more than 4194304 bytes of line input that were not read"},
  };
  // The line input case has the client parse 4.7 million numbers before it gives up: under a
  // second natively, about a minute of CPU in an unoptimised build under qemu-user. The bound
  // only guards against a hang.
  const auto hang_guard = std::chrono::minutes(5);
  for (const auto& c : cases) {
    // The whole flood is sent in answer to a request, without waiting for the client to take any
    // of it.
    ScriptServer server([&](Client& client, const std::string&) {
      for (const auto& text : c.answer_to_open) client.send(text);
    });
    LogCapture log(log::ERROR);
    Port port(nameOn(server), 115200, false, true);
    // Returns false without raising for the oversized reply, even though the port has the raise
    // policy.
    EXPECT_EQ(port.Open(), c.opens) << c.name;
    // The client cuts the connection it gives up.
    ASSERT_TRUE(server.waitForClosedConnections(1, hang_guard)) << c.name;
    EXPECT_FALSE(port.isOpened()) << c.name;
    EXPECT_TRUE(log.has("ERROR _process_websock (/dev/ttyREMOTE, 127.0.0.1:")) << c.name;
    EXPECT_TRUE(log.has(c.cause)) << c.name << "\n" << log.text();
    // What fails next (the ASH reset) is blamed on the flood, not on the board.
    ASSERT_TRUE(port.connectionLost().has_value()) << c.name;
    EXPECT_EQ(port.connectionLost()->text, c.cause) << c.name;
    // Only a flood that kept the port from opening is an open error; after a successful open, the
    // cause is found in connectionLost alone.
    if (!c.opens) {
      ASSERT_TRUE(port.openError().has_value()) << c.name;
      EXPECT_EQ(port.openError()->kind, PortErrorKind::ServiceFlooded) << c.name;
      EXPECT_EQ(port.openError()->text, c.cause) << c.name;
    }
    // Closing after the connection is gone must not throw under the raise policy.
    port.Close();
  }
}

// The message is a reply to the open but lacks "done", so success cannot be read from it. The
// exchange fails with an error in the log, and Open gives false instead of raising.
TEST(RemotePort, AReplyWithoutDoneFailsTheExchange) {
  ScriptServer server([](Client& c, const std::string&) { c.send(R"({"response": "open"})"); });
  LogCapture log(log::ERROR);
  {
    Port port(nameOn(server), 115200, false, true);
    EXPECT_FALSE(port.Open());
    ASSERT_TRUE(server.waitForClosedConnections(1));
  }
  EXPECT_TRUE(log.has("ERROR send_ws_request open (/dev/ttyREMOTE, 127.0.0.1:"));
}

TEST(RemotePort, ConnectionLostMidwayFailsUnderTheRaisePolicy) {
  ScriptServer server([](Client& c, const std::string& m) {
    // The open is answered and the connection is cut on the write, so the failure falls in the
    // middle of an exchange.
    if (actionOf(m) == "write") return c.drop();
    c.send(done(actionOf(m), true));
  });
  LogCapture log(log::ERROR);
  {
    Port port(nameOn(server), 115200, false, true);
    ASSERT_TRUE(port.Open());
    // The message matters here, not just the type. The write that meets the cut fails as "Write";
    // from then on the port counts as closed and the next one says "Port is not open".
    try {
      port.Write(Bytes{1});
      ADD_FAILURE() << "Write on a dropped connection did not raise";
    } catch (const QVOSerialPortException& e) {
      EXPECT_STREQ(e.what(), "Write");
    }
    try {
      port.Write(Bytes{2});
      ADD_FAILURE() << "Write on a closed port did not raise";
    } catch (const QVOSerialPortException& e) {
      EXPECT_STREQ(e.what(), "Port is not open");
    }
    EXPECT_THROW(port.Read(1), QVOSerialPortException);
    port.Close();
  }
  EXPECT_TRUE(log.has("_process_websock (/dev/ttyREMOTE, 127.0.0.1:"));
  EXPECT_TRUE(log.has("***Exception Port.Write:Sock closed"));
}

TEST(RemotePort, ReadAvailableReturnsOnTheUsersInterrupt) {
  ScriptServer server(echoService);
  Port port(nameOn(server), 115200, false, true);
  ASSERT_TRUE(port.Open());
  InterruptScope scope;
  // The interrupt is requested before the wait begins, so ReadAvailable must notice one that is
  // already pending. It returns empty at once and does not raise, where otherwise it could wait 30
  // s.
  requestInterrupt();
  EXPECT_EQ(port.ReadAvailable(1, std::chrono::seconds(30)), Bytes{});
}

// Unlike Read, ReadAvailable takes what is there up to the given size: of five bytes the first
// call gets three, and the second asks for eight and gets the remaining two without waiting for
// more.
TEST(RemotePort, ReadAvailableTakesWhatHasArrived) {
  ScriptServer server(echoService);
  Port port(nameOn(server), 115200, false, true);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.Write(Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(port.ReadAvailable(3, std::chrono::seconds(30)), (Bytes{1, 2, 3}));
  EXPECT_EQ(port.ReadAvailable(8, std::chrono::seconds(30)), (Bytes{4, 5}));
}

// Slow: each waits out the 3.0 s connection wait.
TEST(RemotePortSlow, UnreachableServiceGivesFalseAfterTheConnectionWait) {
  uint16_t closed_port;
  {
    boost::asio::io_context ioc;
    // Port 0 lets the system choose a free port. The acceptor is closed at the end of the block,
    // which leaves a number on which nothing listens.
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  LogCapture log(log::INFO);
  {
    Port port(kDev + "@127.0.0.1:" + std::to_string(closed_port), 115200, false, true);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.isOpened());
  }
  EXPECT_TRUE(log.has("ERROR _process_websock (/dev/ttyREMOTE, 127.0.0.1:"));
  // The request is sent only over an established connection, so none may be logged here.
  EXPECT_FALSE(log.has("sending request"));
}

// The server accepts the TCP connection but never finishes the WebSocket handshake. Open must give
// up, and the port must still be able to stop its thread when it is destroyed at the end of the
// test.
TEST(RemotePortSlow, StopDuringAHandshakeThatNeverEndsDoesNotHang) {
  ScriptServer silent([](Client&, const std::string&) {}, /*handshake=*/false);
  Port port(nameOn(silent), 115200, false, true);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(silent.connections(), 1);
}

// ---- The host listing and aliases resolved against it ----------------------------------------

const char* kListing =
    R"({"info": [{"name": "/dev/ttyUSB2", "vid": 4292, "pid": 60000, "uuid": "AB01"},)"
    R"( {"name": "/dev/ttyUSB10", "vid": 4292, "pid": 60000, "uuid": "ab01"},)"
    R"( {"name": "/dev/ttyS0", "vid": 0, "pid": 0, "uuid": "-"},)"
    R"( {"name": "/dev/ttyACM0", "vid": 1, "pid": 2, "uuid": 43981}]})";

// The host's list takes the place of the local one, with the same alias rules. The vendor 4292 is
// 0x10C4 and the product 60000 is 0xEA60, so two entries match the combined id; the numeric serial
// 43981 is 0xABCD and answers to "abcd".
TEST(RemoteHostListing, AliasesResolveAgainstTheHostsList) {
  ScriptServer server([](Client& c, const std::string& m) {
    EXPECT_EQ(m, R"({"action": "info"})");
    c.send(kListing);
  });
  const std::string host = server.host();
  LogCapture log(log::INFO);
  EXPECT_EQ(Port::portList(host).size(), 4u);
  // The combined id holds the vendor above the lower 16 bits: 4292 * 65536 + 60000 is 0x10C4EA60.
  // The LL suffix makes the sum 64 bits wide.
  EXPECT_EQ(Port::portList(host, 4292LL * 65536 + 60000).size(), 2u);
  const struct {
    std::string alias;
    std::optional<std::string> name;
  } cases[] = {
      {"vidpid:0x10C4EA60", "/dev/ttyUSB10"},  // plain character order: "1" before "2"
      {"vidpid:0x10C4EA60#1", "/dev/ttyUSB2"},
      {"vidpid:0x10C4EA60#-1", "/dev/ttyUSB2"},
      {"vidpid:0x10C4EA60#2", std::nullopt},
      {"vidpid:0#0", "/dev/ttyS0"},
      {"uuid:0xAB01#-2", "/dev/ttyUSB10"},
      {"uuid:abcd", "/dev/ttyACM0"},
      {"/dev/ttyX#3", "/dev/ttyX"},
  };
  for (const auto& c : cases) EXPECT_EQ(Port::portNameFromAlias(c.alias, host), c.name) << c.alias;
  // The alias has two matches, so index 5 names none: the port is made without a name and Open
  // returns false, even under the raise policy.
  Port past_end("vidpid:0x10C4EA60#5@" + host, 115200, false, true);
  EXPECT_FALSE(past_end.devName());
  EXPECT_FALSE(past_end.Open());
  // Both spellings of the serial match; in character order /dev/ttyUSB10 comes first, so index -1
  // is /dev/ttyUSB2.
  auto md = Port::portMetadata("uuid:0xab01#-1@" + host);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->name, "/dev/ttyUSB2");
  EXPECT_TRUE(log.has("Port metadata for host:" + host + " MD:{\"info\": ["));
}

// A reply without "info", text that is not JSON and an entry that lacks its ids all count as no
// list. An alias looked up in such a list finds no port, not even vidpid:0.
TEST(RemoteHostListing, NoUsableReplyMeansAnEmptyList) {
  const char* replies[] = {R"({"response": "info", "done": true})", "garbage",
                           R"({"info": [{"name": "/dev/x"}]})"};
  for (const char* reply : replies) {
    ScriptServer server([&](Client& c, const std::string&) { c.send(reply); });
    EXPECT_TRUE(Port::portList(server.host()).empty()) << reply;
    EXPECT_EQ(Port::portNameFromAlias("vidpid:0", server.host()), std::nullopt) << reply;
  }
  ScriptServer silent([](Client& c, const std::string&) { c.drop(); });
  EXPECT_TRUE(Port::portList(silent.host()).empty());
  // The text after the colon is no port number; this too gives an empty list and no exception.
  EXPECT_TRUE(Port::portList("127.0.0.1:bad").empty());
}

}  // namespace
}  // namespace qvo
