/*
 * Drives a Zigbee board over EZSP: opens the port and does the handshake, then sends radio, NVM,
 * restart and image commands and reads tokens and board information. Requests go out as plain EZSP
 * commands or as custom frames; sendCommandUnSz unwraps the reply of a custom frame, and
 * sendCommandUnSzOptions adds a sub-command byte inside it. Most int arguments are range-checked
 * before they are narrowed to bytes. Failures come back as a status, false or nullopt, often with
 * a critical log line. connect comes first, since the status width used to parse replies depends
 * on the protocol version.
 */
#include "zigbee/zigbee.hpp"

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "zigbee/sapi_table.hpp"
#include "zigbee/status.hpp"

namespace qvo {

namespace {

constexpr int kOk = ZigbeeStatus::EMBER_SUCCESS;
constexpr size_t kMfgTokenSize = 16;

// The link is created on the first call and then shared by every ZigbeeClass built without a link
// of its own, so such objects work on the same link state.
std::shared_ptr<AshClass> processAsh() {
  static const std::shared_ptr<AshClass> ash = std::make_shared<AshClass>();
  return ash;
}

// Arguments go into fixed byte fields: refuse what would be cut off rather than send it.
bool fits(int64_t value, int64_t min, int64_t max, const char* what) {
  if (value >= min && value <= max) return true;
  log::critical(strfmt("%s: %lld does not fit its field", what, static_cast<long long>(value)));
  return false;
}

bool fitsByte(int64_t value, const char* what) {
  return fits(value, 0, 0xFF, what);
}

// Keeps only the low size bytes, so callers check the range first. 0x012345 with size 3 gives 01
// 23 45. Size must not exceed 8, or the shift is undefined.
Bytes msbFirst(uint64_t value, int size) {
  Bytes out;
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// The parts are views. Temporaries passed in a call live until its full expression ends, and by
// then join has copied their bytes.
Bytes join(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// Least significant byte first: 0x1234 with size 4 gives 34 12 00 00, and -2 with size 2 gives FE
// FF.
Bytes intToBytearrayLsbMsb(int64_t data, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) {
    // Shifting by 64 or more is undefined; the sign fills those bytes.
    const uint8_t byte = i < 8 ? static_cast<uint8_t>(data >> (8 * i)) : (data < 0 ? 0xFF : 0x00);
    out.push_back(byte);
  }
  return out;
}

// With inv the last byte is the most significant: {34, 12} with n 2 gives 0x1234, without inv
// 0x3412. Positions past the end of arr count as zero, so {12} with n 2 gives 0x0012 with inv and
// 0x1200 without. Above eight bytes only the last eight taken remain.
int64_t costruct_int(ByteSpan arr, size_t n, bool inv) {
  uint64_t value = 0;  // unsigned: eight bytes may fill the top bit
  for (size_t i = 0; i < n; ++i) {
    const size_t pos = inv ? n - 1 - i : i;
    value = (value << 8) + (pos < arr.size() ? arr[pos] : 0);
  }
  return static_cast<int64_t>(value);
}

// ezsp_ is built from *ash_, and members are initialised in declaration order, so ash_ has to stay
// declared ahead of ezsp_ in the class.
ZigbeeClass::ZigbeeClass(int protocol_version, std::shared_ptr<AshClass> ash)
    : ash_(ash ? std::move(ash) : processAsh()), ezsp_(protocol_version, *ash_) {}

bool ZigbeeClass::connect(const std::string& portname, int baudrate) {
  // An open port is kept: a board that restarted only needs the link reset and handshake.
  connect_failure_ = ConnectStage::None;
  if (!connected_ && !ezsp_.connect(portname, baudrate)) {
    connect_failure_ = ConnectStage::Open;
    log::critical("Connect port fail");
    return false;
  }
  // Set before reset and version run: if either fails, the next connect skips the open, ignores
  // portname and baudrate, and retries from the reset.
  connected_ = true;
  if (!ezsp_.reset()) {
    connect_failure_ = ConnectStage::Reset;
    log::critical("Reset protocol fail");
    return false;
  }
  if (!ezsp_.version()) {
    connect_failure_ = ConnectStage::Version;
    log::critical("Set version protocol fail");
    return false;
  }
  return true;
}

bool ZigbeeClass::disconnect() {
  if (!ezsp_.disconnect()) {
    log::critical("Disconnect - fail");
    return false;
  }
  connected_ = false;
  return true;
}

TunnelReply ZigbeeClass::sendCommandUnSz(int cmd, ByteSpan databuff) {
  if (!fitsByte(cmd, "sendCommandUnSz function id")) return {ZigbeeStatus::EMBER_BAD_ARGUMENT, {}};
  const uint8_t id[] = {static_cast<uint8_t>(cmd)};
  TunnelReply reply = ezsp_.customFrame(join({id, databuff}));
  if (reply.status != kOk) return {reply.status, {}};

  // Status (one byte, or four from protocol version 14 on), reply length, then the board's
  // reply starting with the function id echo.
  const Bytes& d = *reply.data;
  const size_t width = ezsp_.statusWidth();
  // The size test comes first because the unsigned subtraction would wrap on a short reply. With a
  // one-byte status, 00 03 id AA BB passes, as 5 - 1 - 1 = 3, and the caller gets AA BB.
  if (d.size() < width + 2 || d.size() - width - 1 != d[width])
    return {ZigbeeStatus::STATUS_WRONG_LENGTH, {}};
  if (const int status = *ezsp_.replyStatus(d); status != kOk) return {status, {}};
  if (d[width + 1] != cmd) return {ZigbeeStatus::STATUS_RESPONSE_WRONG_CMD, {}};
  return {kOk, Bytes(d.begin() + static_cast<std::ptrdiff_t>(width) + 2, d.end())};
}

// The sub-command travels as the first data byte and has to come back as the first payload byte,
// which is stripped. A reply of just the echo gives empty Bytes, which is success; nullopt is
// failure.
std::optional<Bytes> ZigbeeClass::sendCommandUnSzOptions(int sub, ByteSpan data) {
  if (!fitsByte(sub, "FUNC_ID_QVO_SERIAL_API_OPTIONS sub")) return std::nullopt;
  const uint8_t head[] = {static_cast<uint8_t>(sub)};
  const TunnelReply reply =
      sendCommandUnSz(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS, join({head, data}));
  if (reply.status != kOk) {
    log::critical(
        strfmt("FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x%08X ezsp: 0x%08X", sub, reply.status));
    return std::nullopt;
  }
  const Bytes& d = *reply.data;
  if (d.empty()) {
    log::critical(strfmt("FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x%08X - reply too short", sub));
    return std::nullopt;
  }
  if (d[0] != sub) {
    log::critical(strfmt("FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x%08X - does not match", sub));
    return std::nullopt;
  }
  return Bytes(d.begin() + 1, d.end());
}

std::optional<Bytes> ZigbeeClass::readNVM(uint32_t addr, uint32_t size) {
  if (!fits(addr, 0, 0xFFFFFF, "readNVM address") || !fits(size, 0, 0xFFFF, "readNVM size"))
    return std::nullopt;
  // Address 0x012345 and size 0x40 go out as 01 23 45 00 40.
  const Bytes args = join({msbFirst(addr, 3), msbFirst(size, 2)});
  const TunnelReply reply = sendCommandUnSz(SapiClass::FUNC_ID_NVM_EXT_READ_LONG_BUFFER, args);
  if (reply.status != kOk) {
    log::critical(strfmt("Invalid readNVM: 0x%08X", reply.status));
    return std::nullopt;
  }
  return reply.data;
}

bool ZigbeeClass::writeNVM(uint32_t addr, ByteSpan buff) {
  return writeNVMStatus(addr, buff) == kOk;
}

int ZigbeeClass::writeNVMStatus(uint32_t addr, ByteSpan buff) {
  if (!fits(addr, 0, 0xFFFFFF, "writeNVM address") ||
      !fits(static_cast<int64_t>(buff.size()), 0, 0xFFFF, "writeNVM length"))
    return ZigbeeStatus::EMBER_BAD_ARGUMENT;
  const Bytes args = join({msbFirst(addr, 3), msbFirst(buff.size(), 2), buff});
  const TunnelReply reply = sendCommandUnSz(SapiClass::FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, args);
  if (reply.status != kOk) log::critical(strfmt("Invalid writeNVM: 0x%08X", reply.status));
  return reply.status;
}

bool ZigbeeClass::softReset() {
  const uint8_t frame[] = {SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET};
  // The board restarts at once: its RSTACK is the only proof that it did.
  return ezsp_.customFrame(frame).status == ZigbeeStatus::STATUS_RESPONSE_RST_ACK;
}

bool ZigbeeClass::bootloader(uint32_t addr) {
  const uint8_t id[] = {SapiClass::FUNC_ID_QVO_BOOTLOADER_FLASH};
  return ezsp_.customFrame(join({id, intToBytearrayLsbMsb(addr, 4)})).status == kOk;
}

// The board restarts into the new image without a valid reply; a reply means it refused.
bool ZigbeeClass::update(uint32_t addr) {
  return !sendCommandUnSzOptions(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_UPDATE_APP,
                                 intToBytearrayLsbMsb(addr, 4));
}

// Inverted as in update: a reply that echoes the sub-command gives false.
bool ZigbeeClass::se(uint32_t addr) {
  return !sendCommandUnSzOptions(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_SE,
                                 intToBytearrayLsbMsb(addr, 4));
}

bool ZigbeeClass::uart(uint32_t baudrate) {
  // The rate goes least significant byte first: 115200 is 0x0001C200, sent as 00 C2 01 00.
  const auto result = sendCommandUnSzOptions(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_ULTRA_USART,
                                             intToBytearrayLsbMsb(baudrate, 4));
  if (!result) return false;
  if (result->empty()) {
    log::critical("Change baudrate: reply too short");
    return false;
  }
  if ((*result)[0] != 0) {
    log::critical(strfmt("Change baudrate: 0x%08X", (*result)[0]));
    return false;
  }
  return true;
}

bool ZigbeeClass::pti(int mode, uint32_t baudrate) {
  if (!fitsByte(mode, "pti mode")) return false;
  const uint8_t head[] = {SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI_SET,
                          static_cast<uint8_t>(mode)};
  const auto result = sendCommandUnSzOptions(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI,
                                             join({head, intToBytearrayLsbMsb(baudrate, 4)}));
  if (!result) return false;
  if (result->size() < 3) {
    log::critical("Change pti: reply too short");
    return false;
  }
  // Acceptance is the third byte after the stripped sub-command echo, where uart and radiotest
  // look at the first.
  if ((*result)[2] != 0) {
    log::critical(strfmt("Change pti: 0x%08X", (*result)[2]));
    return false;
  }
  return true;
}

bool ZigbeeClass::radiotest(int mode, int region, int ch, int power, uint32_t t) {
  if (!fitsByte(mode, "radiotest mode") || !fitsByte(region, "radiotest region") ||
      !fitsByte(ch, "radiotest channel") || !fitsByte(power, "radiotest power"))
    return false;
  const uint8_t head[] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(region),
                          static_cast<uint8_t>(ch), static_cast<uint8_t>(power)};
  // t goes most significant byte first, unlike the rates in uart and pti: 1000 is sent as 00 00 03
  // E8.
  const auto result = sendCommandUnSzOptions(SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_MODEM_SET,
                                             join({head, msbFirst(t, 4)}));
  if (!result) return false;
  if (result->empty()) {
    log::critical("Rail mode: reply too short");
    return false;
  }
  if ((*result)[0] != 0) {
    log::critical(strfmt("Rail mode: invalid parametr: 0x%08X", (*result)[0]));
    return false;
  }
  return true;
}

bool ZigbeeClass::setRadioPower_dBm(int value_dBm) {
  // The EZSP command takes a signed 8-bit dBm value.
  if (!fits(value_dBm, -128, 127, "setRadioPower_dBm value")) return false;
  // The cast keeps the two's complement byte: -10 is sent as 0xF6.
  const uint8_t params[] = {static_cast<uint8_t>(value_dBm)};
  return ezsp_.command(EzspClass::EZSP_SET_RADIO_POWER, params).status == kOk;
}

bool ZigbeeClass::setRadioPower_raw(int value_raw) {
  if (!fitsByte(value_raw, "setRadioPower_raw value")) return false;
  const uint8_t frame[] = {SapiClass::FUNC_ID_SERIAL_API_SETUP, 4, static_cast<uint8_t>(value_raw),
                           0};
  const EzspReply reply = ezsp_.customFrame(frame);
  if (reply.status != kOk) return false;
  // Status, length, function id echo, sub-command echo, then the accepted flag.
  const size_t accepted_at = ezsp_.statusWidth() + 3;
  if (reply.data->size() <= accepted_at) {
    log::critical("setRadioPower_raw: reply too short");
    return false;
  }
  return (*reply.data)[accepted_at] != 0;
}

namespace {

// The lead byte gives the number of continuation bytes, and each of those adds six bits: C3 A9
// gives 3 * 64 + 0x29 = 0xE9. An empty span is valid.
bool validUtf8(ByteSpan s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = s[i];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;  // sequence cut off
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below the two-byte minimum of 0x80, so it fails.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> ZigbeeClass::mfgToken(int token_id, const char* what) {
  const uint8_t params[] = {static_cast<uint8_t>(token_id)};
  const EzspReply reply = ezsp_.command(EzspClass::EZSP_GET_MFG_TOKEN, params);
  if (reply.status != kOk) return std::nullopt;
  const Bytes& d = *reply.data;
  if (d.empty()) {
    log::critical(strfmt("%s: empty token reply", what));
    return std::nullopt;
  }
  // The first byte is the token length; a token of another size gives nullopt without a log line.
  if (d[0] != kMfgTokenSize) return std::nullopt;
  if (d.size() < 1 + kMfgTokenSize) {
    log::critical(strfmt("%s: token reply too short", what));
    return std::nullopt;
  }
  const ByteSpan text = ByteSpan(d).subspan(1, kMfgTokenSize);
  if (!validUtf8(text)) {
    log::critical(strfmt("%s: token is not UTF-8 text", what));
    return std::nullopt;
  }
  // Always 16 bytes long: zero bytes are valid UTF-8 and stay in the string, so a caller that
  // wants the bare text has to trim them.
  return std::string(text.begin(), text.end());
}

std::optional<std::string> ZigbeeClass::getManufacturing() {
  return mfgToken(1, "getManufacturing");
}

std::optional<std::string> ZigbeeClass::getBoardName() {
  return mfgToken(2, "getBoardName");
}

std::optional<BoardInfo> ZigbeeClass::getBoardInfo() {
  const auto block = readNVM(SapiClass::QVO_POM_INFOADDR, SapiClass::QVO_POM_INFOLEN);
  if (!block) return std::nullopt;
  return decodeBoardInfo(*block);
}

}  // namespace qvo
