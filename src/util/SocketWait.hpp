#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

// Blocks until the socket has something to read (data, the end of the stream or an error, which
// the next read then reports) or the time is up. A time of zero or less only looks. False on
// time-out, and also when the wait itself fails, which sets `error` (poll on POSIX, WSAPoll on
// Windows).
bool WaitUntilReadable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                       boost::system::error_code& error);

// The same for room to send: true once a send can take bytes (or would report the socket's
// error).
bool WaitUntilWritable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                       boost::system::error_code& error);

// What a call on a non-blocking socket reports when it has nothing to do yet: wait, then try again.
inline bool IsNothingYet(const boost::system::error_code& error)
{
    return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}
