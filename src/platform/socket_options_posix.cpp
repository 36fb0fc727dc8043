#include "platform/socket_options.hpp"

namespace qvo {

// SO_REUSEADDR: on POSIX systems it lets a listener bind beside connections in TIME_WAIT only.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ignored);
}

}  // namespace qvo
