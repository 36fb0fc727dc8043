// The station server on a loopback port, driven by a plain HTTP client.
#include "fleet/station_server.hpp"

// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <gtest/gtest.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fleet/journal.hpp"

namespace qvo::fleet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

using Headers = std::map<std::string, std::string>;

class StationClient {
 public:
  // `receive_buffer`: the socket's receive buffer, set before it connects (a reader that holds
  // little).
  explicit StationClient(uint16_t port, int receive_buffer = 0) : socket_(io_), port_(port) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0)
      socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void request(const std::string& target, const Headers& headers = {},
               http::verb method = http::verb::get) {
    http::request<http::empty_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [name, value] : headers) request.set(name, value);
    http::write(socket_, request);
  }

  Reply reply() {
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    Reply reply{response.result_int(), {}, response.body()};
    for (const auto& field : response)
      reply.headers[std::string(field.name_string())] = std::string(field.value());
    return reply;
  }

  // The event stream's next message: its event name and its data.
  std::pair<std::string, Json> nextEvent() {
    for (;;) {
      const std::string message = readUntil("\n\n");
      std::string name;
      std::string data;
      for (size_t at = 0; at < message.size();) {
        const size_t end = message.find('\n', at);
        const std::string line = message.substr(at, end - at);
        at = end + 1;
        if (line.rfind("event: ", 0) == 0) name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data = line.substr(6);
      }
      if (!name.empty()) return {name, Json::parse(data)};
    }
  }

  // The stream's response header, up to its blank line.
  std::string streamHeader() { return readUntil("\r\n\r\n"); }

  tcp::socket& socket() { return socket_; }

 private:
  std::string readUntil(const std::string& end) {
    size_t found;
    while ((found = pending_.find(end)) == std::string::npos) {
      char chunk[4096];
      pending_.append(chunk, socket_.read_some(asio::buffer(chunk)));
    }
    std::string text = pending_.substr(0, found + end.size());
    pending_.erase(0, found + end.size());
    return text;
  }

  asio::io_context io_;
  tcp::socket socket_;
  uint16_t port_;
  beast::flat_buffer buffer_;
  std::string pending_;  // stream bytes read but not taken yet
};

Reply get(uint16_t port, const std::string& target, const Headers& headers = {},
          http::verb method = http::verb::get) {
  StationClient client(port);
  client.request(target, headers, method);
  return client.reply();
}

Json startEvent(int boards) {
  Json event = {{"event", "fleet_start"}, {"job", "/jobs/bench.toml"}, {"run_dir", "runs/1"}};
  event["steps"] = Json::array({"update"});
  for (int i = 0; i < boards; ++i)
    event["boards"].push_back({{"board", "b" + std::to_string(i)}, {"device", "/dev/x"}});
  return event;
}

class StationServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_ = std::filesystem::temp_directory_path() /
               ("qvo_station_journal_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jsonl");
    std::filesystem::remove(journal_);
    // Open for writing while it is served, as during a run.
    writer_ = std::make_unique<Journal>(std::fopen(journal_.string().c_str(), "w+b"),
                                        "journal.jsonl", nullptr);
    writer_->append("{\"event\":\"fleet_start\"}");
  }
  void TearDown() override {
    writer_.reset();
    std::filesystem::remove(journal_);
  }

  std::unique_ptr<StationServer> serve(std::optional<std::string> token = std::nullopt) {
    StationSettings settings;
    settings.token = std::move(token);
    settings.journal = journalSource();
    return std::make_unique<StationServer>(settings);
  }
  std::function<std::optional<std::string>(uint64_t, size_t)> journalSource() {
    return [this](uint64_t offset, size_t max) { return writer_->piece(offset, max); };
  }

  std::filesystem::path journal_;
  std::unique_ptr<Journal> writer_;
};

// Only the page, its files, the stream, the summary and the journal are there; nothing sets a
// cookie, and only reading methods are taken.
TEST_F(StationServerTest, AnswersOnlyItsOwnPaths) {
  const auto server = serve();
  server->publish(startEvent(2));
  const struct {
    std::string target;
    unsigned status;
    std::string type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/station.css", 200, "text/css; charset=utf-8"},
      {"/station.js", 200, "text/javascript; charset=utf-8"},
      {"/summary.json", 200, "application/json"},
      {"/summary.json?t=1", 200, "application/json"},
      {"/journal.jsonl", 200, "text/plain; charset=utf-8"},
      {"/index.html", 404, ""},
      {"/favicon.ico", 404, ""},
      {"/station.js/", 404, ""},
      {"//summary.json", 404, ""},
      {"/../summary.json", 404, ""},
      {"/summary.json/../station.js", 404, ""},
      {"/events/x", 404, ""},
      {"*", 404, ""},
  };
  for (const auto& c : cases) {
    Reply reply = get(server->port(), c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (!c.type.empty()) {
      EXPECT_EQ(reply.headers["Content-Type"], c.type) << c.target;
    }
    EXPECT_EQ(reply.headers.count("Set-Cookie"), 0u) << c.target;
    EXPECT_EQ(reply.headers["Cache-Control"], "no-store") << c.target;
  }
  EXPECT_NE(get(server->port(), "/").body.find("station.js"), std::string::npos);
  EXPECT_EQ(get(server->port(), "/journal.jsonl").body, "{\"event\":\"fleet_start\"}\n");
  const Json summary = Json::parse(get(server->port(), "/summary.json").body);
  EXPECT_EQ(summary["job"], "bench.toml");
  EXPECT_EQ(summary["boards"].size(), 2u);

  for (const auto verb : {http::verb::post, http::verb::put, http::verb::delete_})
    EXPECT_EQ(get(server->port(), "/", {}, verb).status, 405u);
  // With a body too: the answer comes from the header, and the connection is not left hanging.
  for (const char* verb : {"POST", "PUT"}) {
    StationClient client(server->port());
    const std::string request = std::string(verb) + " /journal.jsonl HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server->port()) +
                                "\r\nContent-Length: 11\r\n\r\n{\"fake\":1}\n";
    asio::write(client.socket(), asio::buffer(request));
    EXPECT_EQ(client.reply().status, 405u) << verb;
  }
}

// The journal is served from the file the run writes: a name swapped under the run (the file
// renamed, a link to another file in its place) changes nothing the page gets.
TEST_F(StationServerTest, ServesTheJournalItWritesNotWhatItsNameLeadsTo) {
  const auto server = serve();
  const auto secret = journal_.string() + ".secret";
  std::ofstream(secret) << "root only\n";
  std::error_code moved;
  std::filesystem::rename(journal_, journal_.string() + ".moved", moved);
  if (moved) {
    std::filesystem::remove(secret);
    // Windows keeps the name of a file held open, so no one can swap it under the run there.
    GTEST_SKIP() << "the name of an open file cannot be moved here: " << moved.message();
  }
  std::filesystem::create_symlink(secret, journal_);
  writer_->append("{\"event\":\"fleet_result\"}");
  EXPECT_EQ(get(server->port(), "/journal.jsonl").body,
            "{\"event\":\"fleet_start\"}\n{\"event\":\"fleet_result\"}\n");
  writer_->append("{\"event\":\"fleet_summary\"}");  // appends go on after a read
  EXPECT_EQ(get(server->port(), "/journal.jsonl").body,
            "{\"event\":\"fleet_start\"}\n{\"event\":\"fleet_result\"}\n"
            "{\"event\":\"fleet_summary\"}\n");
  std::filesystem::remove(journal_);
  std::filesystem::rename(journal_.string() + ".moved", journal_);
  std::filesystem::remove(secret);
}

// A journal of many pieces comes whole, read piece by piece as it is sent; a HEAD gets the header.
TEST_F(StationServerTest, ServesALargeJournalInPieces) {
  const auto server = serve();
  std::string expected = "{\"event\":\"fleet_start\"}\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "{\"event\":\"output\",\"n\":" + std::to_string(i) + "}";
    writer_->append(line);
    expected += line + "\n";
  }
  ASSERT_GT(expected.size(), size_t{300000});
  const Reply reply = get(server->port(), "/journal.jsonl");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, expected);
  StationClient head(server->port());
  head.request("/journal.jsonl", {}, http::verb::head);
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  beast::flat_buffer buffer;
  http::read(head.socket(), buffer, parser);
  EXPECT_EQ(parser.get().result_int(), 200u);
}

// A connection that has not sent a whole request in time is closed: a sender trickling its
// header a byte at a time holds no connection for longer.
TEST_F(StationServerTest, ClosesAConnectionWithoutAWholeRequestInTime) {
  StationSettings settings;
  settings.journal = journalSource();
  settings.request_timeout = std::chrono::milliseconds(300);
  StationServer server(settings);
  StationClient slow(server.port());
  asio::write(slow.socket(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0")));
  boost::system::error_code ec;
  char byte;
  asio::read(slow.socket(), asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

// With a token the page lives under /TOKEN/ alone; anything else is refused outright.
TEST_F(StationServerTest, TokenGuardsEveryPath) {
  const auto server = serve("s3cret-Token");
  const struct {
    std::string target;
    unsigned status;
  } cases[] = {
      {"/", 403},
      {"/summary.json", 403},
      {"/events", 403},
      {"/journal.jsonl", 403},
      {"/s3cret-Tok/", 403},
      {"/s3cret-Token2/", 403},
      {"/S3CRET-TOKEN/", 403},
      {"/x/s3cret-Token/", 403},
      {"/s3cret-Token", 308},
      {"/s3cret-Token/", 200},
      {"/s3cret-Token/station.js", 200},
      {"/s3cret-Token/summary.json", 200},
      {"/s3cret-Token/journal.jsonl", 200},
      {"/s3cret-Token/nothing", 404},
  };
  for (const auto& c : cases) {
    const Reply reply = get(server->port(), c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "Forbidden\n") << c.target;
    }
  }
  EXPECT_EQ(get(server->port(), "/s3cret-Token").headers["Location"], "/s3cret-Token/");
  EXPECT_EQ(server->shownUrl(), "http://127.0.0.1:" + std::to_string(server->port()) + "/<token>/");
}

// Another site's page may not upgrade to a WebSocket nor read through a name it pointed at
// this machine; the server offers no WebSocket at all.
TEST_F(StationServerTest, RefusesForeignOriginsAndHosts) {
  const auto server = serve();
  const std::string own = "127.0.0.1:" + std::to_string(server->port());
  const Headers upgrade = {{"Upgrade", "websocket"},
                           {"Connection", "Upgrade"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  Headers foreign = upgrade;
  foreign["Origin"] = "http://evil.example";
  EXPECT_EQ(get(server->port(), "/events", foreign).status, 403u);
  Headers same = upgrade;
  same["Origin"] = "http://" + own;
  EXPECT_EQ(get(server->port(), "/events", same).status, 404u);
  EXPECT_EQ(get(server->port(), "/summary.json", {{"Origin", "http://evil.example"}}).status, 403u);
  EXPECT_EQ(get(server->port(), "/summary.json", {{"Host", "evil.example"}}).status, 403u);
  EXPECT_EQ(get(server->port(), "/summary.json", {{"Host", "localhost:1"}}).status, 200u);
}

TEST(StationServerSettings, ParsesAndRefuses) {
  const auto parsed = [](const std::string& text) {
    const auto result = parseServeAddress(text);
    if (const auto* error = std::get_if<std::string>(&result)) return "error: " + *error;
    const auto& s = std::get<StationSettings>(result);
    return s.host + " " + std::to_string(s.port);
  };
  EXPECT_EQ(parsed("8080"), "127.0.0.1 8080");
  EXPECT_EQ(parsed("0.0.0.0:0"), "0.0.0.0 0");
  EXPECT_EQ(parsed("[::1]:65535"), "::1 65535");
  for (const char* bad : {"", "65536", "80a", ":80", "host:", "-1", "123456"})
    EXPECT_EQ(parsed(bad).rfind("error: ", 0), 0u) << bad;

  EXPECT_TRUE(validServeToken("a-Z_0.9~"));
  for (const char* bad : {"", "a/b", "a b", "a?b", "%41"})
    EXPECT_FALSE(validServeToken(bad)) << bad;

  StationSettings open;
  open.host = "0.0.0.0";
  try {
    StationServer server(open);
    FAIL() << "served beyond loopback without a token";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("needs --serve-token"), std::string::npos) << e.what();
  }
}

// A page opened mid-run gets the state so far first, then what changes.
TEST_F(StationServerTest, StreamSendsTheStateThenItsChanges) {
  const auto server = serve();
  server->publish(startEvent(3));
  server->publish(
      {{"event", "fleet_step_start"}, {"board", "b1"}, {"index", 1}, {"command", "update"}});
  StationClient page(server->port());
  page.request("/events");
  const std::string header = page.streamHeader();
  EXPECT_NE(header.find("Content-Type: text/event-stream"), std::string::npos) << header;
  auto [name, snapshot] = page.nextEvent();
  EXPECT_EQ(name, "snapshot");
  EXPECT_EQ(snapshot["boards"][1]["state"], "running");
  EXPECT_EQ(snapshot["counts"]["running"], 1);

  // A burst of progress reaches the page as a few updates, the last with the last value.
  for (int percent = 1; percent <= 100; ++percent)
    server->publish(
        {{"event", "progress"}, {"board", "b1"}, {"step", "Writing data"}, {"percent", percent}});
  int updates = 0;
  for (double last = 0; last < 100; ++updates) {
    auto [kind, update] = page.nextEvent();
    EXPECT_EQ(kind, "update");
    ASSERT_EQ(update["boards"].size(), 1u);
    EXPECT_EQ(update["boards"][0]["index"], 1);
    last = update["boards"][0]["percent"].get<double>();
  }
  EXPECT_LE(updates, 5);
  EXPECT_EQ(server->openStreams(), 1u);
}

// A page that never reads is dropped once its backlog is full; memory stays bounded.
TEST_F(StationServerTest, DropsAStreamThatIsNotRead) {
  StationSettings settings;
  settings.journal = journalSource();
  settings.max_stream_backlog = 64 * 1024;
  settings.update_interval = std::chrono::milliseconds(1);
  StationServer server(settings);
  server.publish(startEvent(20));
  StationClient stalled(server.port());
  stalled.socket().set_option(asio::socket_base::receive_buffer_size(4096));
  stalled.request("/events");

  const std::string long_text(2000, 'x');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; server.droppedStreams() == 0; ++round) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stalled page was kept";
    for (int b = 0; b < 20; ++b)
      server.publish({{"event", "progress"},
                      {"board", "b" + std::to_string(b)},
                      {"step", long_text + std::to_string(round)},
                      {"percent", round % 100}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(server.droppedStreams(), 1u);
  EXPECT_EQ(server.openStreams(), 0u);
  // A page that reads is still served after it.
  EXPECT_EQ(get(server.port(), "/summary.json").status, 200u);
}

// At the connection limit a new page is served in place of the oldest idle stream (a page left
// open somewhere); connections that are still sending a request are never dropped for it, so
// past the limit of those a new connection is closed at once.
TEST_F(StationServerTest, AtTheLimitDropsTheOldestIdleStreamForANewPage) {
  StationSettings settings;
  settings.journal = journalSource();
  settings.max_connections = 2;
  StationServer server(settings);
  StationClient first(server.port());
  first.request("/events");
  first.nextEvent();
  StationClient second(server.port());
  second.request("/events");
  second.nextEvent();
  EXPECT_EQ(get(server.port(), "/summary.json").status, 200u);
  boost::system::error_code ec;
  char byte;
  asio::read(first.socket(), asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(server.openStreams(), 1u) << "the newer page keeps its stream";

  StationClient third(server.port());
  third.request("/events");
  third.nextEvent();
  // Connections that send nothing yet take no page's place: a new page takes the oldest's.
  StationClient sending(server.port());
  StationClient also_sending(server.port());
  StationClient fourth(server.port());
  fourth.request("/events");
  fourth.nextEvent();
  EXPECT_EQ(server.openStreams(), 2u);
}

// A page that has not taken the whole state in time counts as idle: at the cap a new page takes
// its place. (One that never read its snapshot was never idle, so such pages held every place.)
TEST_F(StationServerTest, APageThatNeverTakesItsSnapshotMakesRoom) {
  StationSettings settings;
  settings.journal = journalSource();
  settings.max_connections = 1;
  settings.snapshot_timeout = std::chrono::milliseconds(0);
  StationServer server(settings);
  server.publish(startEvent(5000));  // a state of megabytes
  StationClient stuck(server.port(), 4096);
  stuck.request("/events");
  stuck.streamHeader();  // its stream is open; the state behind the header stays unread
  StationClient fresh(server.port());
  fresh.request("/events");
  EXPECT_EQ(fresh.nextEvent().first, "snapshot");
  EXPECT_EQ(server.openStreams(), 1u);
  EXPECT_EQ(server.droppedStreams(), 1u);
}

// Connections that never finish a request have a budget of their own: however many there are, a
// whole request is answered, under a token too. (64 of them answered none.)
TEST_F(StationServerTest, UnfinishedRequestsCannotLockThePageOut) {
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("s3cret")}) {
    const auto server = serve(token);
    std::vector<std::unique_ptr<StationClient>> slow;
    for (int i = 0; i < 64; ++i) {
      slow.push_back(std::make_unique<StationClient>(server->port()));
      asio::write(slow.back()->socket(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 12")));
    }
    const std::string base = token ? "/" + *token + "/" : "/";
    for (const char* path : {"", "summary.json", "journal.jsonl"})
      EXPECT_EQ(get(server->port(), base + path).status, 200u) << base << path;
  }
}

// While a run serves, its port is its own: neither a second run nor another program that asks
// to share addresses binds it. Once it ends, a run started at once gets the port back although
// the last run's connections linger on it.
TEST_F(StationServerTest, HoldsItsPortAndGivesItBackAtOnce) {
  uint16_t port = 0;
  StationSettings again;
  again.journal = journalSource();
  {
    const auto server = serve();
    port = again.port = server->port();
    // The server ends this exchange itself: its side of the connection lingers in TIME_WAIT.
    EXPECT_EQ(get(port, "/summary.json", {{"Connection", "close"}}).status, 200u);
    try {
      StationServer second(again);
      ADD_FAILURE() << "a second server listens on port " << port;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("port " + std::to_string(port)), std::string::npos)
          << e.what();
    }
    asio::io_context io;
    tcp::acceptor other(io, tcp::v4());
    other.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code ec;
    other.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_TRUE(ec) << "another program bound port " << port;
  }
  EXPECT_NO_THROW(StationServer{again});
}

}  // namespace
}  // namespace qvo::fleet
