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

// After the answer to a request that was read whole. When the client has sent bytes beyond the
// request (`buffered` of them left in the reader's buffer, or any waiting on the socket), or
// sends some while the answer is still on its way, a close would reset the connection and the
// client could lose the end of the answer: a pipelined request, a stray CR LF after a body.
// Then the sending side is ended and what the client sends is dropped until it closes, for at
// most the bounds of LingeringClose. An answer that has arrived with nothing unread returns at
// once, so that a plain request is closed at once; one still on its way is watched for at most
// those 2 seconds. The caller closes the socket.
void LingerAfterAnswer(boost::asio::ip::tcp::socket& socket, size_t buffered);
