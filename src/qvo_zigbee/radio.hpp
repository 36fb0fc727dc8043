#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/qvo_aux.hpp"
#include "zigbee/qvo_sapi.hpp"

// Pieces of the radio and interface flows (radiotestFunc, ptiFunc, ultra_uartFunc,
// setRadioPowerFunc are declared with the other flows).
namespace qvo {

// `size` bytes of `data`, most significant first; higher bits are dropped.
Bytes intToBytearrayMsbLsb(int64_t data, int size = 4);

// Where the modem test string goes, and the string itself after its channel byte.
inline constexpr uint32_t MODEM_STRING_ADDRESS = 0xABCD00;
// Payload of the long-buffer write that hands the modem test string to the board: address
// (3 bytes) and length (2 bytes), most significant first, then the string.
Bytes modemStringPayload(uint8_t channel);

// Radio test mode code of a --mode text ("CARRIER", "PN9", "B10", "PKG", "MODEM").
std::optional<int> railModeCode(std::string_view mode);

// Thrown by RailTestFuncPrintNotification for a record it cannot print.
class NotificationTooShort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints a receive record: a radio receive notification (function id 42) as channel index,
// RSSI and frame bytes, anything else as "Unknown notification". True for a notification.
bool RailTestFuncPrintNotification(const RecvRecord& rec);

struct RxCounters {
  int count_rx_ok = 0;
  int count_rx_fail = 0;
};

// Receives and prints the board's frames until the user interrupts (SIGINT, caught only
// here) or receiving or printing fails.
RxCounters railTestReceiveLoop(SerialAPICommand& link);

// How radiotest creates its frame link. Tests install one over a fake line; an empty one
// restores the default. Returns the previous one.
using SerialLinkFactory =
    std::function<std::unique_ptr<SerialAPICommand>(const std::string& name, int baudrate)>;
SerialLinkFactory setSerialLinkFactory(SerialLinkFactory factory);
// A frame link from the installed factory, its port not yet open.
std::unique_ptr<SerialAPICommand> createSerialLink(const std::string& name, int baudrate);

}  // namespace qvo
