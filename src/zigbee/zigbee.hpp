#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"
#include "zigbee/ash_v2.hpp"
#include "zigbee/board_info.hpp"
#include "zigbee/ezsp.hpp"

namespace qvo {

// Reply of the tunnel: status (ZigbeeStatus) and, on EMBER_SUCCESS, the result bytes.
using TunnelReply = EzspReply;

// Host client of the board's own command set, carried in EZSP custom frames.
class ZigbeeClass {
 public:
  // Without an AshClass the client uses one process-wide instance.
  explicit ZigbeeClass(int protocol_version = 9, std::shared_ptr<AshClass> ash = nullptr);

  bool connect(const std::string& portname, int baudrate = 115200);
  bool disconnect();

  TunnelReply sendCommandUnSz(int cmd, ByteSpan databuff);
  std::optional<Bytes> sendCommandUnSzOptions(int sub, ByteSpan data);

  std::optional<Bytes> readNVM(uint32_t addr, uint32_t size);
  bool writeNVM(uint32_t addr, ByteSpan buff);
  bool softReset();
  bool bootloader(uint32_t addr);
  bool update(uint32_t addr);
  bool se(uint32_t addr);
  bool uart(uint32_t baudrate);
  bool pti(int mode, uint32_t baudrate);
  bool radiotest(int mode, int region, int ch, int power, uint32_t t);
  bool setRadioPower_dBm(int value_dBm);
  bool setRadioPower_raw(int value_raw);
  std::optional<std::string> getManufacturing();
  std::optional<std::string> getBoardName();
  std::optional<BoardInfo> getBoardInfo();

  // Reads `filename` (a package when `boot`), places and writes it; the start address or nullopt.
  std::optional<uint32_t> loadFileFunc(const std::string& filename, uint32_t adress,
                                       std::optional<int64_t> image_base_min,
                                       std::optional<int64_t> image_base_max,
                                       std::optional<int64_t> page_size, bool boot = false);

  // The board client's own console state (step lines "Openning file", "Writing data").
  Console& console() { return console_; }
  EzspClass& ezsp() { return ezsp_; }
  TimeSource& time() { return ezsp_.ash().time(); }
  bool connected() const { return connected_; }

 private:
  std::optional<std::string> mfgToken(int token_id, const char* what);

  std::shared_ptr<AshClass> ash_;  // kept alive for ezsp_, which holds a reference
  EzspClass ezsp_;
  bool connected_ = false;
  Console console_;
};

// Byte-order helpers of the board's command set.
// `size` bytes of `data`, least significant first (two's complement for negative values).
Bytes intToBytearrayLsbMsb(int64_t data, int size = 4);
// An integer from n byte positions of `arr`: inv true little-endian, false big-endian;
// positions beyond the end of `arr` count as zero.
int64_t costruct_int(ByteSpan arr, size_t n, bool inv = true);

}  // namespace qvo
