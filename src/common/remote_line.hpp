#pragma once
// A serial line of another machine, reached through its serial service over WebSocket.
// The backend itself is made by makeRemoteLine(); the host listing is extractHostInfo()
// (both declared in qvo_serialport.hpp). These are the bounds the protocol leaves open.

namespace qvo::remote {

// How long the caller waits for the connection before a request is given up (seconds).
inline constexpr double kConnectionWait = 3.0;
// Resolving, TCP connect and the WebSocket handshake together, for a port connection and for
// the host listing; also how long a stop waits for a connection to close cleanly before it is
// cut (seconds).
inline constexpr double kConnectBound = 5.0;
// The reply to "info" on the listing's own connection (seconds).
inline constexpr double kInfoReplyBound = 5.0;
// The largest message taken from the service; a larger one fails the connection.
inline constexpr unsigned long kMaxMessageBytes = 16ul * 1024 * 1024;

}  // namespace qvo::remote
