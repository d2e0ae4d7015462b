#pragma once

#include "util/SocketWait.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>

// How long a send may wait for a client that takes no byte before the connection is given up.
// A client that keeps taking bytes, however slowly, is never cut.
inline constexpr std::chrono::seconds SendStallLimit{30};

// Hands the socket as much of the buffers as it takes, waiting for room when it takes nothing:
// the count sent, or 0 with `error` set, beast::error::timeout after `stallLimit` without room.
// The socket is switched to non-blocking mode on the first call and stays so, so that a send
// never blocks in the system for longer than the limit; reads on it must wait with
// WaitUntilReadable and take IsNothingYet errors as "nothing yet".
template <class ConstBufferSequence>
size_t SendSome(boost::asio::ip::tcp::socket& socket, const ConstBufferSequence& buffers,
                std::chrono::milliseconds stallLimit, boost::system::error_code& error)
{
    if (!socket.non_blocking())
    {
        socket.non_blocking(true, error);
        if (error)
        {
            return 0;
        }
    }
    for (;;)
    {
        const size_t sent = socket.write_some(buffers, error);
        if (!IsNothingYet(error))
        {
            return sent;
        }
        if (!WaitUntilWritable(socket, stallLimit, error))
        {
            if (!error)
            {
                error = boost::beast::error::timeout;
            }
            return 0;
        }
    }
}

// The socket as a synchronous write stream for Beast's writers, whose every send is SendSome's:
// an answer to a client that stops reading ends after the stall limit instead of holding its
// worker for as long as the client stays connected.
class StallLimitedStream
{
public:
    StallLimitedStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds stallLimit)
        : socket(&socket), stallLimit(stallLimit)
    {
    }

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& error)
    {
        return SendSome(*socket, buffers, stallLimit, error);
    }

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers)
    {
        boost::system::error_code error;
        const size_t sent = write_some(buffers, error);
        if (error)
        {
            throw boost::system::system_error(error);
        }
        return sent;
    }

private:
    boost::asio::ip::tcp::socket* socket;
    std::chrono::milliseconds stallLimit;
};
