#include "util/ClientDisconnect.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

bool IsClientDisconnect(const boost::system::error_code& error)
{
    // Asio's reset and broken-pipe codes are the native ones of each system.
    return error == boost::system::errc::not_connected || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::broken_pipe;
}
