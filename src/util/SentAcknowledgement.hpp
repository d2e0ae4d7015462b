#pragma once

#include <boost/asio/ip/tcp.hpp>

// True when the system shows that the peer has acknowledged every byte sent on the socket and,
// once the sending side is shut, the end of the stream too: a reset can then no longer cost the
// peer any of it. False while something is still on its way, and when the system cannot tell.
// Linux counts what is unacknowledged (SIOCOUTQ); Windows tells only by the connection's state
// (SIO_TCP_INFO, from Windows 10 version 1703), which shows it once the sending side is shut.
bool IsSentAcknowledged(boost::asio::ip::tcp::socket& socket);
