// libFuzzer target: the remote service's messages, requests, listings and addresses on arbitrary
// text. Whatever parses as valid gives the same fields again when built into a message by the
// builder and parsed once more; every message built around the input (as a device name, bytes or
// any JSON value) is valid JSON that parses back, names being equal where they are valid UTF-8.
#include <string>

#include "fuzz_check.hpp"
#include "port/remote_protocol.hpp"

namespace {

using namespace qvo;
using namespace qvo::remote;

bool validUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();  // the strict error handler throws on invalid UTF-8
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

bool sameRecords(const std::vector<PortRecord>& a, const std::vector<PortRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].vid != b[i].vid || a[i].pid != b[i].pid ||
        a[i].uuid != b[i].uuid || a[i].description != b[i].description)
      return false;
  return true;
}

std::string rebuiltRequest(const ServiceRequest& r) {
  if (r.action == "info") return infoRequest();
  if (r.action == "open") return openRequest(r.device, r.baudrate, r.force, r.b9bit);
  if (r.action == "write") return writeRequest(r.device, r.buff);
  return closeRequest(r.device);
}

void checkRequest(const std::string& text) {
  const ServiceRequest r = parseServiceRequest(text);
  if (r.error) return;
  FUZZ_CHECK(r.action == "info" || r.action == "open" || r.action == "write" ||
             r.action == "close");
  FUZZ_CHECK(r.action == "info" || !r.device.empty());
  FUZZ_CHECK(r.baudrate >= 1);
  const ServiceRequest again = parseServiceRequest(rebuiltRequest(r));
  FUZZ_CHECK(!again.error && again.action == r.action && again.device == r.device);
  FUZZ_CHECK(again.baudrate == r.baudrate && again.force == r.force && again.b9bit == r.b9bit);
  FUZZ_CHECK(again.buff == r.buff);
}

void checkMessage(const std::string& text) {
  const ServiceMessage m = parseServiceMessage(text);
  if (m.error) FUZZ_CHECK(!m.response && m.input.empty());
  if (m.response) (void)replyDone(*m.response);
}

void checkListing(const std::string& text) {
  const auto records = portRecordsFromInfoReply(text);
  if (!records) return;
  const auto again = portRecordsFromInfoReply(infoReply(*records));
  FUZZ_CHECK(again && sameRecords(*records, *again));
}

void checkAddress(const std::string& text) {
  (void)hostForLog(text);
  const auto a = parseServiceAddress(text);
  if (!a) return;
  FUZZ_CHECK(!a->host.empty() && !a->port.empty() && a->port.size() <= 5);
  const int port = std::stoi(a->port);
  FUZZ_CHECK(port >= 1 && port <= 65535);
  FUZZ_CHECK(!a->target.empty() && a->target[0] == '/');
}

// The input as a device name, as port bytes and as any JSON value, through the builders.
void checkBuilders(const std::string& text, ByteSpan bytes) {
  const std::string device = text.empty() ? "x" : text;
  const bool exact = validUtf8(device);
  const ServiceRequest open = parseServiceRequest(openRequest(device, 115200, true, false));
  FUZZ_CHECK(!open.error && open.action == "open" && open.force && !open.b9bit);
  if (exact) FUZZ_CHECK(open.device == device);
  const ServiceRequest write = parseServiceRequest(writeRequest(device, bytes));
  FUZZ_CHECK(!write.error && write.buff == Bytes(bytes.begin(), bytes.end()));
  const ServiceMessage read = parseServiceMessage(readMessage(device, bytes));
  FUZZ_CHECK(!read.error && read.input == Bytes(bytes.begin(), bytes.end()));
  const ServiceMessage reply = parseServiceMessage(responseMessage(device, true, device));
  FUZZ_CHECK(!reply.error && reply.response && replyDone(*reply.response) == true);

  const OrderedJson value = OrderedJson::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const Json again = Json::parse(dumpsText(value), nullptr, false);
  FUZZ_CHECK(!again.is_discarded() && again == Json::parse(text, nullptr, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan bytes(data, size);
  const std::string text = fuzz::asText(bytes);
  checkRequest(text);
  checkMessage(text);
  checkListing(text);
  checkAddress(text);
  checkBuilders(text, bytes);
  return 0;
}
