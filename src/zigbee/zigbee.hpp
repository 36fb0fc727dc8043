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

// A firmware file read for a transfer.
struct FirmwareImage {
  Bytes data;  // what goes to the board: the file, or a package's inner package
  // A package's target, from its header (after the legacy mapping).
  std::optional<uint8_t> package_family, package_chip;
};

// Why the last transfer failed, for the flow's diagnosis (the critical line is logged already).
struct TransferFailure {
  enum class Kind { File, Package, Area, TooLarge, Write, Interrupted };
  Kind kind = Kind::File;
  std::string detail{};      // File: the reason; Package: the decoder's message
  int64_t size = 0;          // TooLarge: bytes to send, and
  int64_t aligned_size = 0;  //   the same rounded up to whole pages, and
  int64_t room = 0;          //   the size of the image area
  uint32_t start = 0;        // Write, Interrupted: where the image starts, and
  uint32_t reached = 0;      //   the address up to which every piece was written
  size_t total = 0;          //   the image's size
  int status = 0;            // Write: the failed write's reply status (below 0x100: the board's)
};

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
  // The same write, giving the reply's status (EMBER_SUCCESS when it was taken).
  int writeNVMStatus(uint32_t addr, ByteSpan buff);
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
  // loadFileFunc in two halves, so that a flow can look at the image before anything is
  // written. The file's bytes, unpacked when `boot`; nullopt after "Invalid open file" or
  // "Invalid pkqvo file". Prints nothing.
  std::optional<FirmwareImage> readFirmware(const std::string& filename, bool boot);
  // "Openning file", placement, and the writes with the progress bar. The user's interrupt
  // stops the writes between two pieces: the bar ends with "INTERRUPTED" and the result is
  // nullopt with an Interrupted transfer failure.
  std::optional<uint32_t> writeFirmware(const FirmwareImage& image, uint32_t adress,
                                        std::optional<int64_t> image_base_min,
                                        std::optional<int64_t> image_base_max,
                                        std::optional<int64_t> page_size);
  // Why the last transfer failed; nullopt after one that succeeded.
  const std::optional<TransferFailure>& transferFailure() const { return transfer_failure_; }

  // The board client's own console state (step lines "Openning file", "Writing data").
  Console& console() { return console_; }
  EzspClass& ezsp() { return ezsp_; }
  TimeSource& time() { return ezsp_.ash().time(); }
  bool connected() const { return connected_; }

  // The step at which the last connect failed; None after a successful one.
  enum class ConnectStage { None, Open, Reset, Version };
  ConnectStage connectFailure() const { return connect_failure_; }

 private:
  std::optional<std::string> mfgToken(int token_id, const char* what);
  std::optional<int64_t> placeAtTop(int64_t size, int64_t base_min, int64_t base_max,
                                    int64_t page_size);
  std::optional<uint32_t> writePieces(ByteSpan image, uint32_t start);

  std::shared_ptr<AshClass> ash_;  // kept alive for ezsp_, which holds a reference
  EzspClass ezsp_;
  bool connected_ = false;
  ConnectStage connect_failure_ = ConnectStage::None;
  std::optional<TransferFailure> transfer_failure_;
  Console console_;
};

// Byte-order helpers of the board's command set.
// `size` bytes of `data`, least significant first (two's complement for negative values).
Bytes intToBytearrayLsbMsb(int64_t data, int size = 4);
// An integer from n byte positions of `arr`: inv true little-endian, false big-endian;
// positions beyond the end of `arr` count as zero.
int64_t costruct_int(ByteSpan arr, size_t n, bool inv = true);

}  // namespace qvo
