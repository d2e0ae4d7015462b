#include "util/ConnectionDraining.hpp"

#include "util/SentAcknowledgement.hpp"
#include "util/SocketWait.hpp"

#include <boost/asio/buffer.hpp>

#include <algorithm>

namespace
{
    constexpr std::chrono::seconds LingerTime{2};
    constexpr size_t LingerBytes = 4 * 1024 * 1024;
    // What one look at a stream's client may drop; a client that sends more stays for now.
    constexpr size_t ProbeBytes = 64 * 1024;
    // The longest wait between two looks at whether an answer has been acknowledged.
    constexpr std::chrono::milliseconds MaxAcknowledgementWait{64};
} // namespace

bool DiscardUntilPeerCloses(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout, size_t limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    char chunk[16 * 1024];
    size_t dropped = 0;
    while (dropped < limit)
    {
        boost::system::error_code error;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (!WaitUntilReadable(socket, left, error))
        {
            return false;
        }
        const size_t read = socket.read_some(boost::asio::buffer(chunk, std::min(sizeof(chunk), limit - dropped)), error);
        if (IsNothingYet(error))
        {
            // A socket that a send made non-blocking had nothing after all: the peer is still there.
            return false;
        }
        if (error)
        {
            // The end of the stream, a reset, or a socket that no longer works: gone all the same.
            return true;
        }
        dropped += read;
    }
    return false;
}

bool PeerHasGone(boost::asio::ip::tcp::socket& socket)
{
    return DiscardUntilPeerCloses(socket, std::chrono::milliseconds(0), ProbeBytes);
}

void LingeringClose(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code error;
    socket.shutdown(boost::asio::socket_base::shutdown_send, error);
    if (!error)
    {
        DiscardUntilPeerCloses(socket, LingerTime, LingerBytes);
    }
}

void LingerAfterAnswer(boost::asio::ip::tcp::socket& socket, size_t buffered)
{
    using Clock = std::chrono::steady_clock;
    boost::system::error_code error;
    if (buffered != 0 || socket.available(error) != 0)
    {
        LingeringClose(socket);
        return;
    }
    if (error || IsSentAcknowledged(socket))
    {
        return;
    }
    // The end of the stream follows the answer at once, as a close would send it.
    socket.shutdown(boost::asio::socket_base::shutdown_send, error);
    if (error)
    {
        return;
    }
    const auto until = Clock::now() + LingerTime;
    // No event says that the client has acknowledged, so it is looked at again after each
    // wait, which grows from a millisecond: a quick client is let go soon, a slow one costs little.
    std::chrono::milliseconds step{1};
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left <= std::chrono::milliseconds(0))
        {
            return;
        }
        if (WaitUntilReadable(socket, std::min(step, left), error))
        {
            // The client sends more, or closes: taken until it has closed, within the same bounds.
            DiscardUntilPeerCloses(socket, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()),
                                   LingerBytes);
            return;
        }
        if (error || IsSentAcknowledged(socket))
        {
            return;
        }
        step = std::min(step * 2, MaxAcknowledgementWait);
    }
}
