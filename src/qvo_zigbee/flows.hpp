#pragma once
#include "qvo_zigbee/arguments.hpp"

// The command flows; each returns the process exit status (0, or -1 on a failure it detected).
namespace qvo {

// Without a sub-command: prints the banner line and returns 0.
int dummyFunc(const Arguments& args);

int infoFunc(const Arguments& args);
int updateFunc(const Arguments& args);
int bootloaderFunc(const Arguments& args);
int seFunc(const Arguments& args);
int radiotestFunc(const Arguments& args);
int ultra_uartFunc(const Arguments& args);
int ptiFunc(const Arguments& args);
int setRadioPowerFunc(const Arguments& args);
// Lists the serial ports of this machine, or of the remote service named by -d; opens none
// unless --identify asks for the board on each.
int listFunc(const Arguments& args);
// Brings a board left in modem mode (radiotest -m MODEM -om) back to ASH and EZSP.
int modemExitFunc(const Arguments& args);
// Judges the radio of -d against the golden board of --golden: both in modem mode, test
// strings each way per channel, PER and RSSI against the limits. 0 when every limit holds, 1
// when one is missed, -1 when no verdict could be reached, 2 on contradictory limits.
int rftestFunc(const Arguments& args);
// Checks the host (group, ModemManager, brltty, FTDI latency, ports, the holder of -d); returns
// 0 when no check failed and 1 otherwise.
int doctorFunc(const Arguments& args);

}  // namespace qvo
