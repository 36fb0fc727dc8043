// qvo_zigbee through qvo_serial_service to pomelo_sim, and against services that misbehave.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/service_process.hpp"
#include "e2e/sim_fixture.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "port/remote_script_server.hpp"
#include "support/log_capture.hpp"
#include "support/pty.hpp"

namespace qvo::e2e {
namespace {

using test::ScriptServer;
using Client = ScriptServer::Client;

std::string actionOf(const std::string& message) {
  return nlohmann::json::parse(message).at("action").get<std::string>();
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A plain WebSocket client, to send the service what no Port would.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    boost::beast::get_lowest_layer(ws_).connect(ep);
    boost::beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));  // hang guard
    ws_.handshake("127.0.0.1", "/");
  }
  nlohmann::json ask(const std::string& text) {
    ws_.write(boost::asio::buffer(text));
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
};

TEST(RemoteE2E, InfoThroughTheServiceMatchesTheDirectRun) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const ToolRun direct = sim.runTool({"info"});
  const ToolRun remote = runQvoZigbee({"info", "-d", sim.ptyPath() + "@" + service.host()});
  EXPECT_EQ(direct.exit_status, 0) << direct.err;
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_EQ(remote.out, direct.out);
  EXPECT_TRUE(has(remote.out, "MFG_BOARD_NAME:")) << remote.out;
  EXPECT_TRUE(service.stop());
  const std::string log = service.logText();
  EXPECT_TRUE(has(log, "opened " + sim.ptyPath())) << log;
  EXPECT_TRUE(has(log, "closed " + sim.ptyPath())) << log;
}

TEST(RemoteE2E, UpdateThroughTheServiceMatchesTheDirectRun) {
  // Two boards alike, one upgraded directly and one through the service.
  SimProcess direct_sim, remote_sim;
  ASSERT_TRUE(direct_sim.started() && remote_sim.started());
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Bytes image(64 * 1024);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
  const std::string file = direct_sim.writeFile("app.bin", image);
  const ToolRun direct = direct_sim.runTool({"update", file});
  const ToolRun remote =
      runQvoZigbee({"update", file, "-d", remote_sim.ptyPath() + "@" + service.host()});
  EXPECT_EQ(direct.exit_status, 0) << direct.err;
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_EQ(remote.out, direct.out);
  EXPECT_EQ(remote_sim.stop()["board"], direct_sim.stop()["board"]);
}

// "../../dev/pts/N": the same path reached upwards from the current directory, which the
// service shares with the test.
std::string upwardsFromHere(const std::string& path) {
  std::string up;
  for (const auto& part : std::filesystem::current_path().relative_path())
    if (!part.empty()) up += "../";
  return up + path.substr(1);
}

// A line is one line whatever name reaches it: while one client holds it, every other
// spelling is refused with the same text, and a name with a NUL byte is refused outright.
TEST(RemoteE2E, SecondClientForTheSameLineIsRefusedWhateverTheName) {
  using namespace std::string_literals;
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const std::string pty = sim.ptyPath();
  const std::string link = sim.path("board");
  ASSERT_EQ(symlink(pty.c_str(), link.c_str()), 0);
  const std::string name = pty + "@" + service.host();
  {
    Port holder(name);
    ASSERT_TRUE(holder.Open());
    const ToolRun refused = runQvoZigbee({"info", "-d", link + "@" + service.host()});
    EXPECT_EQ(refused.exit_status, kToolFailed);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_TRUE(has(refused.err, "is in use by another client")) << refused.err;

    const std::string slash = pty.substr(0, pty.rfind('/'));
    const std::string in_use = " is in use by another client";
    const std::string dotted = slash + "/." + pty.substr(slash.size());
    const std::string upwards = upwardsFromHere(pty);
    const struct {
      std::string device;
      std::string error;
    } cases[] = {
        {pty, pty + in_use},
        {dotted, dotted + in_use},
        {upwards, upwards + in_use},
        {link, link + in_use},
        {pty + "\0/dev/null"s, "a device name may not hold a NUL byte"},
    };
    RawClient client(service.port());
    for (const auto& c : cases) {
      const nlohmann::json reply = client.ask(remote::openRequest(c.device, 115200, false, false));
      EXPECT_EQ(reply["done"], false) << c.device;
      EXPECT_EQ(reply.value("error", ""), c.error) << reply;
    }
  }
  EXPECT_EQ(runQvoZigbee({"info", "-d", link + "@" + service.host()}).exit_status, 0);
}

// Only serial lines of the port listing are served; pseudo-terminals only with --allow-pty,
// as one may be another user's session; a refused line is never opened.
TEST(RemoteE2E, OnlySerialLinesAreOffered) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ServiceProcess strict({}, false);
  ServiceProcess with_ptys;
  ASSERT_TRUE(strict.started() && with_ptys.started());
  char file[] = "/tmp/qvo_not_a_line_XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string not_served = " is not a serial line of this machine";
  const struct {
    const ServiceProcess& service;
    std::string device;
    std::string error;  // empty: served
  } cases[] = {
      {with_ptys, "/dev/null", "/dev/null" + not_served},
      {with_ptys, file, file + not_served},
      {with_ptys, "/dev/qvo-no-such-device", "/dev/qvo-no-such-device" + not_served},
      {with_ptys, "/dev/tty", "/dev/tty" + not_served},  // a terminal, but no serial line
      {strict, sim.ptyPath(),
       sim.ptyPath() +
           " is a pseudo-terminal; the service offers those only when started with --allow-pty"},
      {with_ptys, sim.ptyPath(), ""},
  };
  for (const auto& c : cases) {
    test::LogCapture log(log::ERROR);
    Port port(c.device + "@" + c.service.host(), 115200, false, true);
    EXPECT_EQ(port.Open(), c.error.empty()) << c.device;
    if (!c.error.empty()) {
      EXPECT_TRUE(has(log.text(), c.error)) << log.text();
    }
  }
  unlink(file);
}

// A line has one user at a time, whether the others run here or come through the service:
// the second finds it "in use by another program" and fails without touching the board.
TEST(RemoteE2E, LocalAndRemoteUsersOfALineExcludeEachOther) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const std::string local = sim.ptyPath();
  const std::string remote = local + "@" + service.host();
  const struct {
    std::string holder;
    std::string runner;
  } cases[] = {{local, local}, {local, remote}, {remote, local}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder + " held, " + c.runner + " run");
    {
      Port holder(c.holder, 115200, false, true);
      ASSERT_TRUE(holder.Open());
      const ToolRun refused = runQvoZigbee({"info", "-d", c.runner});
      EXPECT_EQ(refused.exit_status, kToolFailed);
      EXPECT_FALSE(refused.timed_out);
      EXPECT_TRUE(has(refused.err, local + " is in use by another program")) << refused.err;
      EXPECT_FALSE(has(refused.out, "MFG_BOARD_NAME")) << refused.out;
    }
    const ToolRun freed = runQvoZigbee({"info", "-d", c.runner});
    EXPECT_EQ(freed.exit_status, 0) << freed.err;
  }
}

TEST(RemoteE2E, ServiceRefusesBadRequestsAndKeepsServing) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  RawClient client(service.port());
  const std::string pty = sim.ptyPath();
  const struct {
    std::string request;
    std::string error;  // part of the refusal's text
  } refused[] = {
      {"garbage", "not a JSON object"},
      {R"({"action": "format", "params": {"device": "/dev/x"}})", "unknown action"},
      {R"({"action": "open", "params": {"device": ")" + pty + R"(", "baudrate": -5}})", "baudrate"},
      {remote::openRequest(pty, 46080, false, false), "is not one of the rates"},
      {R"({"action": "write", "params": {"device": ")" + pty + R"(", "buff": [1, 999]}})", "buff"},
      {remote::writeRequest(pty, Bytes{1}), "is not open on this connection"},
      {remote::closeRequest(pty), "is not open on this connection"},
      // Outside text reaches the log escaped: these newlines must not start records.
      {R"({"action": "open\nCRITICAL FORGED", "params": {}})", "unknown action"},
      {remote::openRequest("/dev/x\nCRITICAL FORGED", 115200, false, false),
       "is not a serial line"},
  };
  for (const auto& r : refused) {
    const nlohmann::json reply = client.ask(r.request);
    EXPECT_EQ(reply["done"], false) << r.request;
    EXPECT_TRUE(has(reply.value("error", ""), r.error)) << r.request << " -> " << reply;
  }
  EXPECT_TRUE(client.ask(remote::infoRequest())["info"].is_array());
  EXPECT_EQ(client.ask(remote::openRequest(pty, 115200, false, false))["done"], true);
  const nlohmann::json other = client.ask(remote::openRequest("/dev/ttyS0", 115200, false, false));
  EXPECT_EQ(other["done"], false);
  EXPECT_TRUE(has(other.value("error", ""), "this connection already serves")) << other;
  EXPECT_EQ(client.ask(remote::closeRequest(pty))["done"], true);
  EXPECT_TRUE(service.stop());
  const std::string log = service.logText();
  EXPECT_FALSE(has(log, "\nCRITICAL FORGED")) << log;
  EXPECT_TRUE(has(log, "\\x0ACRITICAL FORGED")) << log;
}

// The HTTP status of an upgrade request for `target`, with an Origin header when given.
int upgradeStatus(uint16_t port, const std::string& target,
                  const std::optional<std::string>& origin) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  stream.expires_after(std::chrono::seconds(30));  // hang guard
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  if (origin) req.set(http::field::origin, *origin);
  boost::system::error_code ec;
  http::write(stream, req, ec);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> res;
  res.skip(true);  // a 101 has no body; a refusal's body is not needed
  http::read_header(stream, buffer, res, ec);
  return ec ? 0 : static_cast<int>(res.get().result_int());
}

// A web page in a local browser can open WebSockets to 127.0.0.1 and always sends Origin; our
// client never does. Such upgrades are refused whether or not the path holds the token.
TEST(RemoteE2E, UpgradesFromWebPagesAreRefused) {
  const std::string token = "K7f2Qx9mVb-token";
  const struct {
    std::vector<std::string> args;
    std::string target;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {{}, "/", "http://localhost:8080", 403},
      {{}, "/", "null", 403},
      {{}, "/", "", 403},
      {{"--token", token}, "/" + token, "https://example.com", 403},
      {{}, "/", std::nullopt, 101},
      {{"--token", token}, "/" + token, std::nullopt, 101},
  };
  for (const auto& c : cases) {
    ServiceProcess service(c.args);
    ASSERT_TRUE(service.started());
    EXPECT_EQ(upgradeStatus(service.port(), c.target, c.origin), c.status)
        << c.origin.value_or("(no Origin)");
    if (c.status == 403) {
      EXPECT_TRUE(has(service.logText(), "refused: request from a web page")) << service.logText();
    }
  }
}

// Idle connections that take every descriptor make accepting fail; once they are gone the
// service accepts again.
TEST(RemoteE2E, ServiceAcceptsAgainAfterRunningOutOfDescriptors) {
  ServiceProcess service({}, true, 32);
  ASSERT_TRUE(service.started());
  {
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 48; ++i) {
      idle.emplace_back(ioc);
      idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), service.port()});
    }
    EXPECT_TRUE(service.logShows("accepting a client failed: Too many open files"))
        << service.logText();
  }
  EXPECT_EQ(upgradeStatus(service.port(), "/", std::nullopt), 101);
  EXPECT_EQ(RawClient(service.port()).ask(remote::infoRequest()).count("info"), 1u);
  EXPECT_TRUE(service.stop());
}

// A WebSocket client that never reads what it is sent, on a socket with a small receive buffer.
class StalledClient {
 public:
  explicit StalledClient(uint16_t port) {
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    socket.open(boost::asio::ip::tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    boost::beast::get_lowest_layer(ws_).connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1", "/");
  }
  // False once the service has closed the connection.
  bool send(const std::string& text) {
    boost::beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));  // hang guard
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
};

// A client that does not keep up, whether the line sends faster than it reads or it sends
// faster than the line takes, loses its connection once its queue passes the bound; the
// service and its other clients go on.
TEST(RemoteE2E, ClientThatDoesNotKeepUpIsClosedAlone) {
  const struct {
    const char* name;
    bool line_floods;    // the line's other side sends without pause
    bool client_floods;  // the client sends writes that the line cannot take
    const char* closed;  // the service's reason
  } cases[] = {
      {"line input never read", true, false,
       "bytes of replies and line input the client has not read"},
      {"writes faster than the line", false, true, "bytes of requests waiting for the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pty line;
    ServiceProcess service;
    ASSERT_TRUE(service.started());
    StalledClient stalled(service.port());
    ASSERT_TRUE(stalled.send(remote::openRequest(line.slavePath(), 115200, false, false)));
    // The line's other side: floods it, or once the client is gone takes what was written, so
    // that the service's stalled write ends and it can stop in time.
    std::atomic<bool> drain{false}, done{false};
    fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK);
    std::thread other_side([&] {
      Bytes chunk(65536, 0x7E);
      while (!done) {
        const short events = c.line_floods ? POLLOUT : drain ? POLLIN : 0;
        pollfd p{line.master(), events, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (c.line_floods) (void)!write(line.master(), chunk.data(), chunk.size());
        if (drain) (void)!read(line.master(), chunk.data(), chunk.size());
      }
    });
    const std::string big_write = remote::writeRequest(line.slavePath(), Bytes(200000, 0x55));
    const std::string reason = std::string("closed: more than 4194304 ") + c.closed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (c.client_floods && stalled.send(big_write) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_TRUE(service.logShows(reason)) << service.logText();
    drain = true;
    EXPECT_EQ(RawClient(service.port()).ask(remote::infoRequest()).count("info"), 1u);
    EXPECT_TRUE(service.stop());
    done = true;
    other_side.join();
  }
}

TEST(RemoteE2E, TokenGuardsTheService) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const std::string token = "K7f2Qx9mVb-token";
  ServiceProcess service({"--token", token});
  ASSERT_TRUE(service.started());
  // Scripts take the port as the line's last word, token or not.
  EXPECT_EQ(service.firstLine(), "listening on 127.0.0.1 port " + std::to_string(service.port()));
  const std::string base = sim.ptyPath() + "@" + service.host();
  for (const std::string& path : {std::string(""), "/" + token + "x"}) {
    const ToolRun run = runQvoZigbee({"info", "-d", base + path});
    EXPECT_EQ(run.exit_status, kToolFailed) << path;
    EXPECT_TRUE(has(run.err, "WebSocket upgrade refused: HTTP 403")) << path << ": " << run.err;
    EXPECT_TRUE(has(run.err, "-d DEVICE@host:port/TOKEN")) << path << ": " << run.err;
    EXPECT_FALSE(has(run.err, token)) << run.err;  // the client masks the path in its log

    const ToolRun list = runQvoZigbee({"list", "-d", "@" + service.host() + path});
    EXPECT_EQ(list.exit_status, kToolFailed) << path;
    EXPECT_TRUE(has(list.err, "refused the listing: WebSocket upgrade refused: HTTP 403"))
        << path << ": " << list.err;
    EXPECT_TRUE(has(list.err, path.empty() ? "requires a token" : "the token in the path is wrong"))
        << path << ": " << list.err;
  }
  const ToolRun ok = runQvoZigbee({"info", "-d", base + "/" + token});
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  EXPECT_TRUE(service.stop());
  const std::string log = service.logText();
  EXPECT_TRUE(has(log, "refused: wrong path")) << log;
  EXPECT_FALSE(has(log, token)) << log;
}

TEST(RemoteE2E, UnreachableServiceFailsWithoutHanging) {
  uint16_t closed_port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  const ToolRun run =
      runQvoZigbee({"info", "-d", "/dev/ttyUSB0@127.0.0.1:" + std::to_string(closed_port)});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(has(run.err, "_process_websock (/dev/ttyUSB0, 127.0.0.1:")) << run.err;
}

TEST(RemoteE2E, AliasesResolveThroughTheHostsInfo) {
  std::mutex lock;
  std::vector<std::string> opened;
  ScriptServer server([&](Client& c, const std::string& m) {
    if (actionOf(m) == "info") {
      return c.send(
          R"({"info": [{"name": "/dev/ttyUSB2", "vid": 4292, "pid": 60000, "uuid": "A1"},)"
          R"( {"name": "/dev/ttyUSB10", "vid": 4292, "pid": 60000, "uuid": "A2"}]})");
    }
    std::lock_guard g(lock);
    opened.push_back(nlohmann::json::parse(m)["params"]["device"]);
    c.send(remote::responseMessage("open", false, std::string("refused by the test")));
  });
  const struct {
    const char* alias;
    const char* device;  // nullptr: nothing is opened
  } cases[] = {
      {"vidpid:0x10C4EA60", "/dev/ttyUSB10"},  // sorted by character code
      {"vidpid:0x10C4EA60#-1", "/dev/ttyUSB2"},
      {"uuid:a1", "/dev/ttyUSB2"},
      {"vidpid:0x10C4EA60#2", nullptr},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(lock);
      opened.clear();
    }
    const ToolRun run = runQvoZigbee({"info", "-d", std::string(c.alias) + "@" + server.host()});
    EXPECT_EQ(run.exit_status, kToolFailed) << c.alias;
    std::lock_guard g(lock);
    EXPECT_EQ(opened, c.device ? std::vector<std::string>{c.device} : std::vector<std::string>{})
        << c.alias;
  }
}

TEST(RemoteE2E, ListShowsTheHostsPortsInNaturalOrder) {
  ScriptServer server([](Client& c, const std::string& m) {
    if (actionOf(m) == "info")
      c.send(R"({"info": [{"name": "/dev/ttyUSB2", "vid": 4292, "pid": 60000, "uuid": "A1",)"
             R"( "description": "CP2102"}, {"name": "/dev/ttyUSB10", "vid": 4292,)"
             R"( "pid": 60000, "uuid": 162}]})");
  });
  const ToolRun run = runQvoZigbee({"list", "-d", "@" + server.host() + "/K7f2"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "/dev/ttyUSB2   10c4:ea60  A1  CP2102  vidpid:0x10C4EA60#1\n"
            "/dev/ttyUSB10  10c4:ea60  a2  -       vidpid:0x10C4EA60#0\n");
  EXPECT_EQ(run.err, "");

  ScriptServer empty([](Client& c, const std::string&) { c.send(R"({"info": []})"); });
  const ToolRun none = runQvoZigbee({"list", "-d", "@" + empty.host()});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "No serial ports found\n");
}

TEST(RemoteE2E, ListFromTheRealServiceAndFromNoService) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const ToolRun run = runQvoZigbee({"list", "-d", "@" + service.host()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, runQvoZigbee({"list"}).out);  // the same machine, seen both ways

  const std::string host = service.host();
  service.stop();
  const ToolRun gone = runQvoZigbee({"list", "-d", "@" + host + "/S3cr3t"});
  EXPECT_EQ(gone.exit_status, kToolFailed);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(has(gone.err, "Port list fail: no listing from ws://" + host + "/***")) << gone.err;
  EXPECT_FALSE(has(gone.err, "S3cr3t")) << gone.err;
}

TEST(RemoteE2E, UnansweredOpenIsLoggedAndFails) {
  ScriptServer server([](Client&, const std::string&) {});
  const ToolRun run = runQvoZigbee({"info", "-d", "/dev/ttyUSB0@" + server.host()});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_TRUE(has(
      run.err,
      R"(NO response for request:{"action": "open", "params": {"device": "/dev/ttyUSB0", "baudrate": 115200, "b_force": false, "b_9bit": false}} (Timeout:2.00))"))
      << run.err;
}

TEST(RemoteE2E, ConnectionDroppedMidwayFails) {
  // The service opens the line, then vanishes when the link reset is written.
  ScriptServer server([](Client& c, const std::string& m) {
    if (actionOf(m) == "write") return c.drop();
    c.send(remote::responseMessage(actionOf(m), true));
  });
  const ToolRun run = runQvoZigbee({"info", "-d", "/dev/ttyUSB0@" + server.host()});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(has(run.err, "_process_websock (/dev/ttyUSB0, 127.0.0.1:")) << run.err;
}

}  // namespace
}  // namespace qvo::e2e
