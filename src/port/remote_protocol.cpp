/*
 * Builds and parses the JSON text messages exchanged between a serial service and its clients, for
 * both ends of the connection. Outgoing messages are assembled as ordered JSON and printed by one
 * writer, so their keys keep the order in which they were set. Incoming text first passes a
 * depth-limited parser, then field checks that refuse a wrong type or range instead of converting
 * it. Failures come back as an empty optional or as an error text in the result, so a caller must
 * check those before using the other fields. Service addresses are split and rebuilt here too. The
 * functions share no mutable state.
 */
#include "port/remote_protocol.hpp"

#include <algorithm>
#include <climits>
#include <limits>

#include "common/strfmt.hpp"
#include "platform/line_rates.hpp"

namespace qvo::remote {

namespace {

std::string scalarText(const OrderedJson& value) {
  return value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
}

// Each byte becomes a decimal number, so the bytes 1 and 255 print as [1, 255]; an empty span
// gives [], which bytesFromJson accepts.
OrderedJson bytesToJson(ByteSpan buff) {
  OrderedJson list = OrderedJson::array();
  for (uint8_t b : buff) list.push_back(b);
  return list;
}

std::string request(const std::string& action, OrderedJson params) {
  OrderedJson r;
  r["action"] = action;
  r["params"] = std::move(params);
  return dumpsText(r);
}

// Our messages nest three levels deep (message, "params", "buff"; listing, "info", record).
// nlohmann-json copies, compares and prints values recursively, so a value nested a few
// hundred thousand levels would overflow the stack there; parsing itself is iterative.
constexpr int kMaxNesting = 16;

// A JSON object nested at most kMaxNesting levels, or nullopt.
std::optional<Json> parseObject(std::string_view text) {
  // Set by the callback and checked after parsing, because a refused nested value is merely
  // dropped from the result and would otherwise go unnoticed.
  bool too_deep = false;
  const Json::parser_callback_t limit_depth = [&](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost object starts at depth 0, so 16 nested levels (depths 0 to 15) pass and the
    // start of a 17th sets the flag.
    if (opens && depth >= kMaxNesting) too_deep = true;
    return !too_deep;  // keep nothing once too deep: the rest is scanned, not built
  };
  // The false turns exceptions off: malformed text yields a discarded value, which the next check
  // catches.
  Json value = Json::parse(text, limit_depth, false);
  if (too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;  // moved, not copied
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both kinds
// are tested. Floats and booleans are refused: 1.0 and true are not bytes.
bool isByte(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= 255;
  return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255;
}

std::optional<int64_t> integerIn(const Json& v, int64_t lo, int64_t hi) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Without this check the cast would wrap: 2^63 would become a negative number and could fall
    // inside a range that allows negatives.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    const auto s = static_cast<int64_t>(u);
    if (s < lo || s > hi) return std::nullopt;
    return s;
  }
  if (!v.is_number_integer()) return std::nullopt;
  const int64_t s = v.get<int64_t>();
  if (s < lo || s > hi) return std::nullopt;
  return s;
}

// Name, vid and pid are required. The other fields may be absent or null, which leaves the
// record's default, but a wrong type in one of them rejects the whole record.
std::optional<PortRecord> recordFromJson(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  auto name = r.find("name");
  auto vid = r.find("vid");
  auto pid = r.find("pid");
  if (name == r.end() || !name->is_string() || vid == r.end() || pid == r.end())
    return std::nullopt;
  PortRecord rec;
  rec.name = name->get<std::string>();
  auto v = integerIn(*vid, 0, 0xFFFF);
  auto p = integerIn(*pid, 0, 0xFFFF);
  if (!v || !p) return std::nullopt;
  rec.vid = *v;
  rec.pid = *p;
  if (auto u = r.find("uuid"); u != r.end() && !u->is_null()) {
    // The identifier may be text or a non-negative integer, and its kind is kept so that
    // portRecordToJson writes it back the same way.
    if (u->is_string()) {
      rec.uuid = u->get<std::string>();
    } else if (auto n = integerIn(*u, 0, std::numeric_limits<int64_t>::max())) {
      rec.uuid = *n;
    } else {
      return std::nullopt;
    }
  }
  if (auto d = r.find("description"); d != r.end() && !d->is_null()) {
    if (!d->is_string()) return std::nullopt;
    rec.description = d->get<std::string>();
  }
  if (auto l = r.find("path"); l != r.end() && !l->is_null()) {
    if (!l->is_string()) return std::nullopt;
    rec.location = l->get<std::string>();
  }
  return rec;
}

// Text that can go into an HTTP request line or Host header unchanged.
bool plainText(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool validPortNumber(std::string_view s) {
  // Five digits at most keep n at or below 99999, so the sum cannot overflow. Leading zeros pass:
  // "00080" is accepted as 80, while "0" and "65536" fail the range check below.
  if (s.empty() || s.size() > 5) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

std::optional<std::string> requireDevice(const Json& params) {
  auto d = params.find("device");
  if (d == params.end() || !d->is_string() || d->get<std::string>().empty()) return std::nullopt;
  return d->get<std::string>();
}

// Three outcomes: a missing key counts as false, a boolean gives its value, and anything else,
// null included, gives nullopt. Callers must test the optional for presence before reading the
// flag in it.
std::optional<bool> optionalFlag(const Json& params, const char* key) {
  auto f = params.find(key);
  if (f == params.end()) return false;
  if (!f->is_boolean()) return std::nullopt;
  return f->get<bool>();
}

// Takes the request by value and hands it back with the error set, so fields parsed before the
// failure, such as the action, stay available to the caller.
ServiceRequest refused(ServiceRequest r, std::string error) {
  r.error = std::move(error);
  return r;
}

ServiceRequest parseOpenParams(ServiceRequest r, const Json& params) {
  auto baud = params.find("baudrate");
  std::optional<int64_t> b;
  // The INT_MAX bound makes the later narrowing to int lossless. A missing key and a bad value
  // both leave b empty and share one error.
  if (baud != params.end()) b = integerIn(*baud, 1, INT_MAX);
  if (!b) return refused(std::move(r), "\"baudrate\" must be a positive integer");
  // Any other rate fails at open with a bare "Invalid argument"; name what the line takes.
  const auto& rates = hostLineRates();
  if (std::find(rates.begin(), rates.end(), *b) == rates.end())
    return refused(std::move(r), strfmt("\"baudrate\" %lld is not one of the rates this "
                                        "machine's serial lines take: %s",
                                        static_cast<long long>(*b), rateList(rates).c_str()));
  auto force = optionalFlag(params, "b_force");
  auto b9 = optionalFlag(params, "b_9bit");
  if (!force || !b9) return refused(std::move(r), "\"b_force\" and \"b_9bit\" must be booleans");
  r.baudrate = static_cast<int>(*b);
  r.force = *force;
  r.b9bit = *b9;
  return r;
}

}  // namespace

// Recurses through objects and arrays to put a space after each comma and colon, which the
// library's single-line dump leaves out: {"action": "info"} rather than {"action":"info"}. Keys go
// through scalarText as well, so they are quoted and escaped like values.
std::string dumpsText(const OrderedJson& value) {
  std::string out;
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += scalarText(OrderedJson(key));
      out += ": ";
      out += dumpsText(member);
    }
    return out + '}';
  }
  if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += dumpsText(value[i]);
    }
    return out + ']';
  }
  return scalarText(value);
}

std::string openRequest(const std::string& device, int baudrate, bool force, bool b9bit) {
  OrderedJson p;
  p["device"] = device;
  p["baudrate"] = baudrate;
  p["b_force"] = force;
  p["b_9bit"] = b9bit;
  return request("open", std::move(p));
}

std::string writeRequest(const std::string& device, ByteSpan buff) {
  OrderedJson p;
  p["device"] = device;
  p["buff"] = bytesToJson(buff);
  return request("write", std::move(p));
}

std::string closeRequest(const std::string& device) {
  OrderedJson p;
  p["device"] = device;
  return request("close", std::move(p));
}

std::string infoRequest() {
  return dumpsText(OrderedJson{{"action", "info"}});
}

// One bad element refuses the whole list, so a caller never gets part of the data. An empty array
// is valid and gives empty Bytes, which differs from nullopt.
std::optional<Bytes> bytesFromJson(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  Bytes out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!isByte(v)) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v.get<uint64_t>()));
  }
  return out;
}

// One message may carry line input, a reply, or both, so the two keys are checked independently.
// Any "action" is taken as input, whatever its value, and must have a valid "buff"; if it does
// not, the function returns early and a "response" in the same message is dropped too. An object
// with neither key gives an empty result without an error.
ServiceMessage parseServiceMessage(std::string_view text) {
  ServiceMessage m;
  auto obj = parseObject(text);
  if (!obj) {
    m.error = "message is not a JSON object";
    return m;
  }
  if (obj->contains("action")) {
    auto params = obj->find("params");
    if (params == obj->end() || !params->is_object()) {
      m.error = "\"action\" message without \"params\"";
      return m;
    }
    auto buff = params->find("buff");
    std::optional<Bytes> bytes;
    if (buff != params->end()) bytes = bytesFromJson(*buff);
    if (!bytes) {
      m.error = "\"action\" message without a \"buff\" of integers 0 to 255";
      return m;
    }
    m.input = std::move(*bytes);
  }
  // This comes last because it moves the whole object out, and the lookups above point into it.
  if (obj->contains("response")) m.response = std::move(*obj);
  return m;
}

// Keeps a malformed reply (nullopt) apart from a well-formed one that reports failure (false).
std::optional<bool> replyDone(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto d = reply.find("done");
  if (d == reply.end() || !d->is_boolean()) return std::nullopt;
  return d->get<bool>();
}

OrderedJson portRecordToJson(const PortRecord& record) {
  OrderedJson r;
  r["name"] = record.name;
  r["vid"] = record.vid;
  r["pid"] = record.pid;
  // The identifier is a variant, so the visitor writes text as a JSON string and a number as a
  // JSON number; without one the key is left out.
  if (record.uuid) std::visit([&](const auto& u) { r["uuid"] = u; }, *record.uuid);
  r["description"] = record.description;
  if (!record.location.empty()) r["path"] = record.location;  // newer clients' "path:" names
  return r;
}

// A single invalid record rejects the whole listing, while an empty "info" array gives an empty
// vector.
std::optional<std::vector<PortRecord>> portRecordsFromInfoReply(std::string_view text) {
  auto obj = parseObject(text);
  if (!obj) return std::nullopt;
  auto info = obj->find("info");
  if (info == obj->end() || !info->is_array()) return std::nullopt;
  std::vector<PortRecord> records;
  for (const auto& r : *info) {
    auto rec = recordFromJson(r);
    if (!rec) return std::nullopt;
    records.push_back(std::move(*rec));
  }
  return records;
}

std::string ServiceAddress::url() const {
  // The parser strips the brackets from an IPv6 host, so they are put back here; without them the
  // address's own colons would run into the port separator.
  const bool v6 = host.find(':') != std::string::npos;
  return "ws://" + (v6 ? "[" + host + "]" : host) + ":" + port + target;
}

std::optional<ServiceAddress> parseServiceAddress(std::string_view host_part) {
  if (!plainText(host_part)) return std::nullopt;
  const size_t slash = host_part.find('/');
  std::string_view authority = host_part.substr(0, slash);
  ServiceAddress a;
  a.target = slash == std::string_view::npos ? "/" : std::string(host_part.substr(slash));
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    // After the closing bracket only a port may follow, so "[::1]80" is refused.
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty())
      port = rest.substr(1);
    else
      port = "80";
  } else {
    // Cutting at the first colon means an IPv6 address without brackets fails: "::1" leaves an
    // empty host, and "fe80::1" leaves the port ":1", which is not a number.
    const size_t colon = authority.find(':');
    a.host = std::string(authority.substr(0, colon));
    port = colon == std::string_view::npos ? std::string_view("80") : authority.substr(colon + 1);
  }
  // A trailing colon, as in "host:", leaves an empty port and is refused here rather than falling
  // back to 80.
  if (a.host.empty() || !validPortNumber(port)) return std::nullopt;
  a.port = std::string(port);
  return a;
}

std::string hostForLog(std::string_view host_part) {
  const size_t slash = host_part.find('/');
  if (slash == std::string_view::npos || slash + 1 == host_part.size())
    return std::string(host_part);
  return std::string(host_part.substr(0, slash)) + "/***";
}

ServiceRequest parseServiceRequest(std::string_view text) {
  ServiceRequest r;
  auto obj = parseObject(text);
  if (!obj) return refused(std::move(r), "request is not a JSON object");
  auto action = obj->find("action");
  if (action == obj->end() || !action->is_string())
    return refused(std::move(r), "request without an \"action\" text");
  r.action = action->get<std::string>();
  // A listing request needs neither "params" nor a device, so it returns before those checks.
  if (r.action == "info") return r;
  if (r.action != "open" && r.action != "write" && r.action != "close")
    return refused(std::move(r), "unknown action \"" + r.action + "\"");
  auto params = obj->find("params");
  if (params == obj->end() || !params->is_object())
    return refused(std::move(r), "request without \"params\"");
  // The other three actions all need a non-empty device name; only "open" and "write" read further
  // parameters.
  auto device = requireDevice(*params);
  if (!device) return refused(std::move(r), "request without a \"device\" name");
  r.device = *device;
  if (r.action == "open") return parseOpenParams(std::move(r), *params);
  if (r.action == "write") {
    auto buff = params->find("buff");
    std::optional<Bytes> bytes;
    if (buff != params->end()) bytes = bytesFromJson(*buff);
    if (!bytes) return refused(std::move(r), "\"buff\" must be a list of integers 0 to 255");
    r.buff = std::move(*bytes);
  }
  return r;
}

// The "error" key appears only when a text is given, so a plain success reads {"response": "open",
// "done": true}.
std::string responseMessage(const std::string& action, bool done,
                            const std::optional<std::string>& error) {
  OrderedJson m;
  m["response"] = action;
  m["done"] = done;
  if (error) m["error"] = *error;
  return dumpsText(m);
}

// The counterpart of the input branch in parseServiceMessage, which takes "buff" from this message
// and does not look at "device".
std::string readMessage(const std::string& device, ByteSpan buff) {
  OrderedJson p;
  p["device"] = device;
  p["buff"] = bytesToJson(buff);
  OrderedJson m;
  m["action"] = "read";
  m["params"] = std::move(p);
  return dumpsText(m);
}

std::string infoReply(const std::vector<PortRecord>& records) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : records) list.push_back(portRecordToJson(r));
  OrderedJson m;
  m["info"] = std::move(list);
  return dumpsText(m);
}

// Differences are gathered in diff instead of returning at the first one. The length check that
// seeds it is essential because b is repeated to cover a: "abab" against "ab" matches at every
// position, and only the unequal sizes make the result false.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Runs over the whole of `a` whatever `b` holds, so timing tells nothing about the secret.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < a.size(); ++i) {
    // The empty case is split off because a modulo by zero is undefined.
    const unsigned char other = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
    diff |= static_cast<unsigned char>(a[i]) ^ other;
  }
  return diff == 0;
}

}  // namespace qvo::remote
