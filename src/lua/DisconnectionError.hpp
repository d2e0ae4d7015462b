#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

// A client that went away: not logged as a connection error.
inline bool IsDisconnectionError(const boost::system::error_code& error)
{
    return error == boost::system::errc::not_connected || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::broken_pipe;
}
