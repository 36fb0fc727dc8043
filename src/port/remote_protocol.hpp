#pragma once
// Messages between a remote port and the serial service: JSON objects in WebSocket text
// messages. Everything here is pure (no I/O), so both ends and the tests share it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/qvo_aux.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo::remote {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The text the peer expects: members in insertion order, ", " and ": " separators, non-ASCII
// escaped as \uXXXX and invalid UTF-8 replaced, so any device name gives valid JSON.
std::string dumpsText(const OrderedJson& value);

// Requests of a port connection and of the host listing.
std::string openRequest(const std::string& device, int baudrate, bool force, bool b9bit);
std::string writeRequest(const std::string& device, ByteSpan buff);
std::string closeRequest(const std::string& device);
std::string infoRequest();

// A message from the service on a port connection, validated. `error` set: the message is
// unusable (not a JSON object, an "action" without "params"/"buff", a "buff" that is not a list
// of integers 0 to 255) and nothing else is filled in.
struct ServiceMessage {
  std::optional<std::string> error;
  std::optional<Json> response;  // the whole object when it carries "response"
  Bytes input;                   // bytes of an "action" message
};
ServiceMessage parseServiceMessage(std::string_view text);

// The outcome of a reply: its "done" when that is a boolean.
std::optional<bool> replyDone(const Json& reply);

// A JSON list of integers 0 to 255 as bytes; nullopt for anything else.
std::optional<Bytes> bytesFromJson(const Json& value);

// Port records as the listing carries them ("uuid" left out when the device has none, "path"
// when the system gives no location).
OrderedJson portRecordToJson(const PortRecord& record);
// The "info" member of a listing reply as records; nullopt when it is missing or malformed.
std::optional<std::vector<PortRecord>> portRecordsFromInfoReply(std::string_view text);

// "ws://" + host part, split for connecting: "host:port/path" -> host, port ("80" when
// absent) and target ("/path", "/" when absent). IPv6 literals go in brackets.
struct ServiceAddress {
  std::string host;
  std::string port;
  std::string target;
  std::string url() const;  // for log lines
};
std::optional<ServiceAddress> parseServiceAddress(std::string_view host_part);
// The host part for log lines: a path, which may be the service's secret, shows as "/***".
std::string hostForLog(std::string_view host_part);

// ---- The service's side -------------------------------------------------------------------

// A request from a client, validated. `error` set: the request is unusable.
struct ServiceRequest {
  std::optional<std::string> error;
  std::string action;  // "info", "open", "write", "close" (others pass through for a refusal)
  std::string device;
  int baudrate = 115200;
  bool force = false;
  bool b9bit = false;
  Bytes buff;
};
ServiceRequest parseServiceRequest(std::string_view text);

// {"response": action, "done": done[, "error": error]}
std::string responseMessage(const std::string& action, bool done,
                            const std::optional<std::string>& error = std::nullopt);
// {"action": "read", "params": {"device": device, "buff": [...]}}
std::string readMessage(const std::string& device, ByteSpan buff);
// {"info": [records]}
std::string infoReply(const std::vector<PortRecord>& records);

// Equal texts, in a time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace qvo::remote
