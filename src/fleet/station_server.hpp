#pragma once
// Serves the station page of a fleet run while it works: the page and its assets, the live
// state as Server-Sent Events, summary.json and journal.jsonl. Read-only: nothing it answers
// changes the run. It runs on a thread of its own; the run hands it events with publish().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace qvo::fleet {

class StationStream;

struct StationSettings {
  std::string host = "127.0.0.1";    // an address or a name; "localhost" is 127.0.0.1
  uint16_t port = 0;                 // 0: a free port
  std::optional<std::string> token;  // the page is then served under /TOKEN/ only
  // Served as journal.jsonl: what the run has written, read from the file it writes (never by
  // name, which someone could have swapped); nullopt while there is none.
  // It is read in pieces of at most `max` bytes from `offset` (an empty piece at the end), so
  // that a reader that takes it slowly holds one piece, not the whole journal.
  std::function<std::optional<std::string>(uint64_t offset, size_t max)> journal;
  size_t max_connections = 64;  // pages' streams and requests being answered
  // Connections that have not sent a whole request yet, counted apart: at this many the oldest
  // of them is closed for a new one, so that they never take the places of whole requests.
  size_t max_waiting = 16;
  // What a page may leave unread behind a write under way before its stream is dropped.
  size_t max_stream_backlog = 256 * 1024;
  std::chrono::milliseconds update_interval{100};  // per page: at most 10 updates a second
  std::chrono::milliseconds write_timeout{30000};  // a stream that takes nothing that long goes
  // A connection that has not sent a whole request by then is closed (a slow sender holds a
  // connection of the few there are).
  std::chrono::milliseconds request_timeout{5000};
  // A page that has not taken the whole state by then counts as idle: at the cap a new page
  // takes its place rather than wait for a reader that never reads.
  std::chrono::milliseconds snapshot_timeout{5000};
  std::chrono::milliseconds keep_alive{15000};  // a comment on an idle stream finds gone pages
};

// "[HOST:]PORT" (HOST may be "[v6]"); the host defaults to 127.0.0.1. The error names what is
// wrong.
std::variant<StationSettings, std::string> parseServeAddress(const std::string& text);

// A token goes into the page's path unchanged: letters, digits and "-._~" only.
bool validServeToken(const std::string& token);

class StationServer {
 public:
  // Listens and starts serving; throws std::runtime_error naming the address and the cause,
  // also for an address beyond loopback without a token.
  explicit StationServer(StationSettings settings);
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  uint16_t port() const;
  // The page's address to show the user: the token, a secret, stands as "<token>".
  std::string shownUrl() const;
  // Takes one event of the run, from any thread.
  void publish(const nlohmann::ordered_json& event);

  size_t openStreams() const;
  size_t droppedStreams() const;  // pages dropped for not reading

 private:
  friend class StationStream;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvo::fleet
