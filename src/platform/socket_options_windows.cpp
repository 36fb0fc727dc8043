#include "platform/socket_options.hpp"

#include <winsock2.h>

namespace qvo {

// Windows' SO_REUSEADDR would let another program bind the same port and take connections;
// SO_EXCLUSIVEADDRUSE keeps it ours, and Windows rebinds beside TIME_WAIT without help.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor) {
  using Exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  boost::system::error_code ignored;
  acceptor.set_option(Exclusive(true), ignored);
}

}  // namespace qvo
