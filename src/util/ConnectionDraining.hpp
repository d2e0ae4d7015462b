#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>

// Reads and drops what the peer sends until it closes or resets the connection (true), or
// until `timeout` has passed or `limit` bytes were dropped (false). A time-out of zero takes
// only what has already arrived.
bool DiscardUntilPeerCloses(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout, size_t limit);

// True when the peer has closed or reset the connection. Does not wait; what the peer sent
// meanwhile is dropped (up to a bound), so that it cannot hide a close behind it.
bool PeerHasGone(boost::asio::ip::tcp::socket& socket);

// For an answer written before the whole request was read: ends the sending side, so the
// answer is followed by the end of the stream, and drops what the client still sends for up to
// 2 seconds or 4 MiB. Closing with unread bytes would reset the connection, and a client that
// is still sending would often lose the answer with it. The caller closes the socket.
void LingeringClose(boost::asio::ip::tcp::socket& socket);
