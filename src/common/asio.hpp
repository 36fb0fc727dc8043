#pragma once
// Boost 1.74's Asio uses std::exchange without including <utility> under C++20;
// every Asio or Beast user includes this header instead of Boost directly.
#include <utility>

// Boost 1.74 finds coroutines in clang only through the Coroutines TS with libc++; clang 14
// with libstdc++ has the C++20 ones, which the remote line's client needs.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#define BOOST_ASIO_HAS_STD_COROUTINE 1
#endif

#include <boost/asio.hpp>
