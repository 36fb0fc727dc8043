/*
 * Checks the texts that the serial client and the serial service exchange, as plain strings with
 * no socket or device involved. Some tests compare built texts letter for letter; others feed one
 * side's builder into the other side's parser, to show that requests, replies and listings survive
 * the trip. Tables of malformed texts show that the parsers report failure in their result, by an
 * error or an empty value, and do not throw. The tests share no state.
 */
#include "port/remote_protocol.hpp"

#include <gtest/gtest.h>

namespace qvo::remote {
namespace {

TEST(RemoteRequests, TextsHaveThePeersLayout) {
  // The comparison is on characters, so a changed key order or a lost space after a colon fails
  // here although the JSON would mean the same.
  EXPECT_EQ(openRequest("/dev/ttyUSB0", 115200, false, false),
            R"({"action": "open", "params": {"device": "/dev/ttyUSB0", "baudrate": 115200, )"
            R"("b_force": false, "b_9bit": false}})");
  EXPECT_EQ(openRequest("COM3", 9600, true, true),
            R"({"action": "open", "params": {"device": "COM3", "baudrate": 9600, "b_force": true, )"
            R"("b_9bit": true}})");
  const Bytes data{0, 1, 0x7E, 255};
  EXPECT_EQ(writeRequest("/dev/x", data),
            R"({"action": "write", "params": {"device": "/dev/x", "buff": [0, 1, 126, 255]}})");
  EXPECT_EQ(writeRequest("/dev/x", Bytes{}),
            R"({"action": "write", "params": {"device": "/dev/x", "buff": []}})");
  EXPECT_EQ(closeRequest("/dev/x"), R"({"action": "close", "params": {"device": "/dev/x"}})");
  EXPECT_EQ(infoRequest(), R"({"action": "info"})");
}

TEST(RemoteRequests, DeviceNamesAreEscapedIntoValidJson) {
  // `device` is the raw name and `quoted` the JSON string expected for it, quotes included. In the
  // second row the name holds a real tab and newline, while the raw literal holds a backslash and
  // a letter.
  const struct {
    std::string device;
    std::string quoted;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {"\xC3\xA9t\xC3\xA9", R"("\u00e9t\u00e9")"},  // non-ASCII as \u escapes
      {"bad\xFF", R"("bad\ufffd")"},                // invalid UTF-8 replaced, not thrown
  };
  for (const auto& c : cases) {
    const std::string text = closeRequest(c.device);
    EXPECT_EQ(text, R"({"action": "close", "params": {"device": )" + c.quoted + "}}") << text;
    EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

TEST(ServiceMessages, ResponsesAndInputAreTakenApart) {
  // One message may carry an answer and device input together; both must come out, or the bytes
  // beside the answer would be lost.
  auto both = parseServiceMessage(
      R"({"response": "open", "done": true, "action": "read", "params": {"buff": [1, 2]}})");
  ASSERT_FALSE(both.error);
  ASSERT_TRUE(both.response);
  EXPECT_EQ((*both.response)["done"], true);
  EXPECT_EQ(both.input, (Bytes{1, 2}));

  // The action is "x" and not "read": its value does not decide whether "buff" counts as input.
  auto input = parseServiceMessage(R"({"action": "x", "params": {"device": "d", "buff": [255]}})");
  ASSERT_FALSE(input.error);
  EXPECT_FALSE(input.response);
  EXPECT_EQ(input.input, Bytes{255});

  auto neither = parseServiceMessage(R"({"something": 1})");  // ignored, not an error
  EXPECT_FALSE(neither.error);
  EXPECT_FALSE(neither.response);
  EXPECT_TRUE(neither.input.empty());

  // "done" is only read by the exchange, so a response without it still passes here.
  auto bare = parseServiceMessage(R"({"response": null})");
  // A null still counts as a response, since the key's presence is what matters, but it is not
  // taken as done.
  ASSERT_TRUE(bare.response);
  EXPECT_FALSE(replyDone(*bare.response));
}

TEST(ServiceMessages, UnusableMessagesAreErrors) {
  // Input needs a "params" object whose "buff" is an array of whole numbers from 0 to 255. The
  // last row has a usable response beside a 300: the message is refused as a whole, so the
  // response is not handed out either.
  const char* bad[] = {
      "",
      "not json",
      "{\"response\": ",
      "[1, 2]",
      "\"response\"",
      R"({"action": "read"})",
      R"({"action": "read", "params": [1]})",
      R"({"action": "read", "params": {"device": "d"}})",
      R"({"action": "read", "params": {"buff": "abc"}})",
      R"({"action": "read", "params": {"buff": [256]}})",
      R"({"action": "read", "params": {"buff": [-1]}})",
      R"({"action": "read", "params": {"buff": [1.5]}})",
      R"({"action": "read", "params": {"buff": [true]}})",
      R"({"action": "read", "params": {"buff": [[1]]}})",
      R"({"response": "write", "done": true, "action": "read", "params": {"buff": [300]}})",
  };
  for (const char* text : bad) {
    auto m = parseServiceMessage(text);
    EXPECT_TRUE(m.error) << text;
    EXPECT_FALSE(m.response) << text;
    EXPECT_TRUE(m.input.empty()) << text;
  }
}

TEST(ServiceMessages, DoneMustBeABoolean) {
  EXPECT_EQ(replyDone(Json::parse(R"({"done": true})")), true);
  EXPECT_EQ(replyDone(Json::parse(R"({"done": false})")), false);
  // Neither 1 nor the text "true" is converted to a boolean.
  EXPECT_FALSE(replyDone(Json::parse(R"({"done": 1})")));
  EXPECT_FALSE(replyDone(Json::parse(R"({"done": "true"})")));
  EXPECT_FALSE(replyDone(Json::parse(R"({"response": "open"})")));
}

TEST(HostListing, RecordsFromTheInfoReply) {
  // Four forms of "uuid": ordinary text, the text "-", a number and null. "description" may be
  // absent, and the unknown key "extra" is ignored.
  auto records = portRecordsFromInfoReply(
      R"({"info": [{"name": "/dev/ttyUSB0", "vid": 4292, "pid": 60000, "uuid": "ABC", "description": "CP2102"},)"
      R"( {"name": "/dev/ttyS0", "vid": 0, "pid": 0, "uuid": "-"},)"
      R"( {"name": "/dev/ttyACM0", "vid": 1, "pid": 2, "uuid": 3054},)"
      R"( {"name": "/dev/ttyACM1", "vid": 1, "pid": 2, "uuid": null}], "extra": 1})");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);
  // The vid fills the upper 16 bits and the pid the lower: 4292 is 0x10C4 and 60000 is 0xEA60,
  // giving 0x10C4EA60.
  EXPECT_EQ((*records)[0].combinedId(), 4292 * 65536 + 60000);
  EXPECT_EQ((*records)[0].description, "CP2102");
  EXPECT_EQ((*records)[1].uuid, (std::variant<std::string, int64_t>(std::string("-"))));
  EXPECT_EQ((*records)[2].uuid, (std::variant<std::string, int64_t>(int64_t{3054})));
  EXPECT_FALSE((*records)[3].uuid);
}

TEST(HostListing, MalformedRepliesGiveNoListing) {
  // A wrong record yields no listing at all, not one with that record left out. vid and pid have
  // to be numbers that fit 16 bits, so 70000 and -1 fail; a uuid may be a number, but not a
  // negative one.
  const char* bad[] = {
      "nonsense",
      R"({"response": "info"})",
      R"({"info": {"name": "x"}})",
      R"({"info": [{"vid": 1, "pid": 2, "uuid": "a"}]})",
      R"({"info": [{"name": 5, "vid": 1, "pid": 2}]})",
      R"({"info": [{"name": "x", "vid": "1", "pid": 2}]})",
      R"({"info": [{"name": "x", "vid": 1, "pid": 70000}]})",
      R"({"info": [{"name": "x", "vid": -1, "pid": 2}]})",
      R"({"info": [{"name": "x", "vid": 1, "pid": 2, "uuid": [1]}]})",
      R"({"info": [{"name": "x", "vid": 1, "pid": 2, "uuid": -5}]})",
      R"({"info": [{"name": "x", "vid": 1, "pid": 2, "description": 7}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(portRecordsFromInfoReply(text)) << text;
  // An empty array is a valid answer and must stay distinct from the missing result that stands
  // for a malformed reply.
  auto empty = portRecordsFromInfoReply(R"({"info": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HostListing, RecordsSurviveTheServicesEncoding) {
  // The rows cover what an encoder could lose: quotes inside a description, an empty description,
  // and an absent uuid, which must not come back as empty text.
  std::vector<PortRecord> sent(3);
  sent[0] = {"/dev/ttyUSB0", 0x10C4, 0xEA60, std::string("0001"), "CP2102 \"USB\" UART"};
  sent[1] = {"/dev/ttyS0", 0, 0, std::string("-"), ""};
  sent[2] = {"/dev/ttyACM0", 1, 2, std::nullopt, "no serial"};
  auto back = portRecordsFromInfoReply(infoReply(sent));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ((*back)[i].name, sent[i].name);
    EXPECT_EQ((*back)[i].combinedId(), sent[i].combinedId());
    EXPECT_EQ((*back)[i].uuid, sent[i].uuid);
    EXPECT_EQ((*back)[i].description, sent[i].description);
  }
}

TEST(ServiceAddress, HostPartsSplitForConnecting) {
  // Without a port the address gets 80, and without a path the target is "/". Brackets only mark
  // where an IPv6 host ends and are dropped from `host`: "[::1]:9000/a/b" gives "::1", "9000" and
  // "/a/b".
  const struct {
    const char* host_part;
    const char* host;
    const char* port;
    const char* target;
  } good[] = {
      {"127.0.0.1:8765", "127.0.0.1", "8765", "/"},
      {"localhost:8765/s3cret", "localhost", "8765", "/s3cret"},
      {"example.org", "example.org", "80", "/"},
      {"[::1]:9000/a/b", "::1", "9000", "/a/b"},
      {"[::1]", "::1", "80", "/"},
  };
  for (const auto& c : good) {
    auto a = parseServiceAddress(c.host_part);
    ASSERT_TRUE(a) << c.host_part;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->target, c.target);
  }
  // The brackets have to return in the URL, or the host's own colons could not be told from the
  // one before the port.
  EXPECT_EQ(parseServiceAddress("[::1]:9000/x")->url(), "ws://[::1]:9000/x");
  // The path can hold a secret, so the log form masks it; a bare "/" has nothing to hide and
  // stays.
  EXPECT_EQ(hostForLog("host:8765/s3cret"), "host:8765/***");
  EXPECT_EQ(hostForLog("host:8765/"), "host:8765/");
  EXPECT_EQ(hostForLog("host:8765"), "host:8765");
  // Ports run from 1 to 65535 in plain digits, so 0, 65536 and 8a fail, as does a colon with
  // nothing after it. Spaces and line breaks are refused because host and target become part of
  // the HTTP upgrade request.
  const char* bad[] = {"",           ":8765", "host:",  "host:0",        "host:65536", "host:8a",
                       "ho st:8765", "[::1",  "[::1]x", "host:8765/a b", "h\r\nX:1",   "/path"};
  for (const char* host_part : bad) EXPECT_FALSE(parseServiceAddress(host_part)) << host_part;
}

TEST(ServiceRequests, ValidRequests) {
  auto open = parseServiceRequest(openRequest("/dev/ttyS1", 57600, true, true));
  ASSERT_FALSE(open.error);
  EXPECT_EQ(open.action, "open");
  EXPECT_EQ(open.device, "/dev/ttyS1");
  EXPECT_EQ(open.baudrate, 57600);
  EXPECT_TRUE(open.force);
  EXPECT_TRUE(open.b9bit);

  const Bytes data{1, 2, 3};
  auto write = parseServiceRequest(writeRequest("/dev/ttyS1", data));
  ASSERT_FALSE(write.error);
  EXPECT_EQ(write.buff, data);

  EXPECT_FALSE(parseServiceRequest(closeRequest("/dev/ttyS1")).error);
  EXPECT_FALSE(parseServiceRequest(infoRequest()).error);
}

// A rate the line cannot be set to would fail at open with a bare "Invalid argument".
TEST(ServiceRequests, OpenTakesOnlyRatesTheLineCanBeSetTo) {
  for (const int rate : {50, 9600, 115200, 460800, 921600, 4000000}) {
    const auto open = parseServiceRequest(openRequest("/dev/x", rate, false, false));
    EXPECT_FALSE(open.error) << rate;
    EXPECT_EQ(open.baudrate, rate);
  }
  const auto r = parseServiceRequest(openRequest("/dev/x", 46080, false, false));
  ASSERT_TRUE(r.error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
  // on a match, npos otherwise. The rest of the list depends on the machine and is left open.
  EXPECT_EQ(r.error->rfind("\"baudrate\" 46080 is not one of the rates this machine's serial "
                           "lines take: 50, 75, 110, ",
                           0),
            0u)
      << *r.error;
}

TEST(ServiceRequests, UnusableRequestsAreRefusedWithAReason) {
  // 99999999999 does not fit a 32-bit int and 1e20 not even a 64-bit one, so a narrowed value must
  // not slip through as a rate. b_9bit has to be a real boolean, and an unknown action is refused
  // even with a good device.
  const char* bad[] = {
      "{",
      "[]",
      R"({"params": {}})",
      R"({"action": 5})",
      R"({"action": "format", "params": {"device": "/dev/x"}})",
      R"({"action": "open"})",
      R"({"action": "open", "params": {"baudrate": 9600}})",
      R"({"action": "open", "params": {"device": "", "baudrate": 9600}})",
      R"({"action": "open", "params": {"device": "/dev/x"}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 0}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 1e20}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 99999999999}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 46080}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 250000}})",
      R"({"action": "open", "params": {"device": "/dev/x", "baudrate": 9600, "b_9bit": 1}})",
      R"({"action": "write", "params": {"device": "/dev/x"}})",
      R"({"action": "write", "params": {"device": "/dev/x", "buff": [1, 256]}})",
      R"({"action": "close", "params": {"device": 3}})",
  };
  for (const char* text : bad) {
    auto r = parseServiceRequest(text);
    ASSERT_TRUE(r.error) << text;
    EXPECT_FALSE(r.error->empty()) << text;
  }
}

// `levels` of nesting in all: the object `head` opens and then arrays, the innermost
// holding a 1.
std::string nested(const std::string& head, size_t levels) {
  // `head` accounts for one level, hence `levels` - 1 brackets: 3 gives the head, "[[1]]" and the
  // closing brace. `levels` has to be at least 1, since 0 - 1 wraps round to a huge size_t.
  return head + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "}";
}

// Every reader of service and client messages: copying, comparing or printing a value nested
// 300 000 levels deep once overflowed the stack, so such a message is refused while it is
// parsed, and treated as any malformed one. 16 levels are plenty and still read.
TEST(Nesting, BeyondSixteenLevelsEveryMessageIsRefused) {
  // Apart from the extra key "x", each head holds all that its parser needs, so depth alone can
  // cause a refusal.
  const std::string reply = R"({"response": "write", "done": true, "x": )";
  const std::string input = R"({"action": "read", "params": {"device": "d", "buff": [1], "x": )";
  const std::string listing = R"({"info": [], "x": )";
  const std::string request = R"({"action": "close", "params": {"device": "/dev/x"}, "x": )";
  for (const size_t levels : {size_t{17}, size_t{300000}}) {
    SCOPED_TRACE(levels);
    const auto m = parseServiceMessage(nested(reply, levels));
    EXPECT_TRUE(m.error);
    EXPECT_FALSE(m.response);
    // `input` opens two objects, the message and its params, so one level fewer is asked for and
    // one more brace closes the message: 17 levels are 2 objects and 15 arrays.
    const auto in = parseServiceMessage(nested(input, levels - 1) + "}");
    EXPECT_TRUE(in.error);
    EXPECT_TRUE(in.input.empty());
    EXPECT_FALSE(portRecordsFromInfoReply(nested(listing, levels)));
    EXPECT_TRUE(parseServiceRequest(nested(request, levels)).error);
  }
  // The same heads pass at exactly 16 levels, which places the limit between 16 and 17.
  const auto m = parseServiceMessage(nested(reply, 16));
  ASSERT_TRUE(m.response) << m.error.value_or("");
  EXPECT_EQ(replyDone(*m.response), true);
  const auto in = parseServiceMessage(nested(input, 15) + "}");
  EXPECT_EQ(in.input, Bytes{1}) << in.error.value_or("");
  EXPECT_TRUE(portRecordsFromInfoReply(nested(listing, 16)));
  EXPECT_FALSE(parseServiceRequest(nested(request, 16)).error);
}

TEST(ServiceReplies, ResponsesAndReadMessagesPassTheClientsChecks) {
  auto ok = parseServiceMessage(responseMessage("open", true));
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(replyDone(*ok.response), true);
  const std::string refusal = responseMessage("open", false, std::string("in use"));
  EXPECT_EQ(refusal, R"({"response": "open", "done": false, "error": "in use"})");
  const Bytes data{0x1A, 0xC0, 0x7E};
  auto read = parseServiceMessage(readMessage("/dev/x", data));
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.input, data);
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEquals("/abc", "/abc"));
  EXPECT_TRUE(constantTimeEquals("", ""));
  // First a difference in the last character, then one in length: a comparison that stopped at the
  // shorter text would take "/ab" for "/abc".
  EXPECT_FALSE(constantTimeEquals("/abc", "/abd"));
  EXPECT_FALSE(constantTimeEquals("/ab", "/abc"));
  EXPECT_FALSE(constantTimeEquals("/abcabc", "/abc"));  // a repeat of the secret is no match
  EXPECT_FALSE(constantTimeEquals("/abc", ""));
  EXPECT_FALSE(constantTimeEquals("", "/abc"));
}

}  // namespace
}  // namespace qvo::remote
