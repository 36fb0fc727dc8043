#pragma once
// A serial line of another machine, reached through its serial service over WebSocket.
// The backend itself is made by makeRemoteLine(); the host listing is extractHostInfo()
// (both declared in qvo_serialport.hpp). These are the bounds the protocol leaves open.

#include <cstddef>

namespace qvo::remote {

// How long the caller waits for the connection before a request is given up (seconds).
inline constexpr double kConnectionWait = 3.0;
// Resolving, TCP connect and the WebSocket handshake together, for a port connection and for
// the host listing; also how long a stop waits for a connection to close cleanly before it is
// cut (seconds).
inline constexpr double kConnectBound = 5.0;
// The reply to "info" on the listing's own connection (seconds).
inline constexpr double kInfoReplyBound = 5.0;
// The largest message taken from the service; a larger one fails the connection. The protocol
// needs far less: the service sends line input in pieces of a few KiB (some 5 text bytes per
// byte), replies of a line of text, a listing of a few hundred bytes per port. Parsed, a
// message takes several times its text, so this bounds the client's memory too.
inline constexpr unsigned long kMaxMessageBytes = 1024ul * 1024;
// Replies that no request has taken yet. Each request has one reply and each exchange clears
// the queue first, so a service that sends more is flooding; the connection fails.
inline constexpr std::size_t kMaxQueuedReplies = 8;
// Bytes of line input not yet read; past it the connection fails, as the service drops a
// client that does not read (4 MiB is some 45 s of a 921600 bit/s line).
inline constexpr std::size_t kMaxUnreadInput = 4ul * 1024 * 1024;

}  // namespace qvo::remote
