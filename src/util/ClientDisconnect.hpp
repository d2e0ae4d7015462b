#pragma once

#include <boost/system/error_code.hpp>

// True when a socket error only says that the client went away: the socket is no longer
// connected, or the peer reset the connection, closed it under a write or had it aborted (on
// Windows the system errors 10054, 109 and 10053). Servers drop such connections without an
// error line.
bool IsClientDisconnect(const boost::system::error_code& error);
