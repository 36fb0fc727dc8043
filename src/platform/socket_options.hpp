#pragma once
// How the station server's listening socket takes its port, per system.
// clang-format off
#include "common/asio.hpp"
// clang-format on

namespace qvo {

// A run started again right away gets its port back although the last run's connections
// linger, and no other program can take the port while it listens.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace qvo
