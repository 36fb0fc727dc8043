#pragma once
// Boost 1.74's Asio uses std::exchange without including <utility> under C++20;
// every Asio or Beast user includes this header instead of Boost directly.
#include <utility>

#include <boost/asio.hpp>
