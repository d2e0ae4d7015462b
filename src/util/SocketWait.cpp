/*
 * Waits until a socket is readable or writable, for a bounded time, with one poll call per round
 * (WSAPoll on Windows). Both public functions hand their direction to one helper. A system failure
 * gives false with the error code set. A time-out gives false with the code cleared.
 */
#include "util/SocketWait.hpp"

#include <algorithm>
#include <climits>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace
{
    enum class Readiness
    {
        Readable,
        Writable
    };

    bool WaitFor(boost::asio::ip::tcp::socket& socket, Readiness readiness, std::chrono::milliseconds timeout,
                 boost::system::error_code& error)
    {
        using Clock = std::chrono::steady_clock;
        error.clear();
        // A negative time-out counts as zero, so the poll looks once and does not wait.
        const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
        for (;;)
        {
            // Rounded up, so that the wait never ends before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // What is left is clamped into the int that poll takes, and never goes below zero.
            const int waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
#if defined(_WIN32)
            WSAPOLLFD poller{socket.native_handle(),
                             static_cast<SHORT>(readiness == Readiness::Readable ? POLLRDNORM : POLLWRNORM), 0};
            const int ready = ::WSAPoll(&poller, 1, waitMs);
            if (ready == SOCKET_ERROR)
            {
                error.assign(::WSAGetLastError(), boost::system::system_category());
                return false;
            }
#else
            pollfd poller{socket.native_handle(), static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT),
                          0};
            const int ready = ::poll(&poller, 1, waitMs);
            if (ready < 0)
            {
                // A signal cut the wait short, so the loop polls again for whatever is left of the
                // same deadline.
                if (errno == EINTR)
                {
                    continue;
                }
                error.assign(errno, boost::system::system_category());
                return false;
            }
#endif
            // Any readiness counts as ready, including an error or hang-up that the system reports
            // on the socket.
            return ready > 0;
        }
    }
} // namespace

bool WaitUntilReadable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                       boost::system::error_code& error)
{
    return WaitFor(socket, Readiness::Readable, timeout, error);
}

bool WaitUntilWritable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
                       boost::system::error_code& error)
{
    return WaitFor(socket, Readiness::Writable, timeout, error);
}
