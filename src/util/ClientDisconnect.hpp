#pragma once

#include <boost/system/error_code.hpp>

// True when a socket error only says that the client went away: the socket is no longer
// connected, or the peer reset the connection or closed it under a write (on Windows the
// system errors 10054 and 109). Servers drop such connections without an error line.
bool IsClientDisconnect(const boost::system::error_code& error);
