#pragma once
#include <cstdint>
#include <string>

// The firmware upgrade flows (updateFunc, seFunc, bootloaderFunc are declared in flows.hpp)
// and the wait for a board that restarts after a hand-over.
namespace qvo {

class ZigbeeClass;

// Start address of the image when the board reports no usable image area.
inline constexpr uint32_t UPGRADE_DEFAULT_ADDRESS = 0x78000;
// Older bootloaders cannot take an application image from the reported image area.
inline constexpr uint32_t UPGRADE_MIN_BOOTLOADER_FOR_AREA = 0x02030003;
// Wall-clock limit of the restart wait, tested before each attempt.
inline constexpr double UPGRADE_RESTART_WAIT_S = 30.0;
// The bootloader hand-over keeps the link; the board needs this long before it answers again.
inline constexpr double UPGRADE_BOOTLOADER_PAUSE_S = 0.1;

// Re-attaches to a board that restarts: `connect` on the open port (ASH reset and version
// handshake) until it succeeds or UPGRADE_RESTART_WAIT_S have passed on the client's clock,
// with the "Waiting for update" spinner. False (after the "TIMEOUT" step line) on timeout.
bool waitForUpdate(ZigbeeClass& zb, const std::string& device, int baudrate);

}  // namespace qvo
