#include "util/ClientDisconnect.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

bool IsClientDisconnect(const boost::system::error_code& error)
{
    // Asio's codes are the native ones of each system. Windows very often reports a client
    // that went away during a send as an aborted connection (WSAECONNABORTED).
    return error == boost::system::errc::not_connected || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::broken_pipe || error == boost::asio::error::connection_aborted;
}
