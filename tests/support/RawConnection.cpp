/*
 * Blocking POSIX socket helpers for tests that talk to servers over IPv4 loopback. RawConnection
 * owns one socket, closed on destruction or move-assignment, and a buffer of received bytes. Every
 * read function fills that buffer through ReadSome and consumes it from the front, so bytes beyond
 * what one read returns stay for the next read. Each read call shares one deadline across its
 * receives and throws when it passes; TrySend and FloodUntilEnded push data until the peer stops
 * taking it, and Reset closes with an RST.
 */
#include "support/RawConnection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace fixture
{
    namespace
    {
        sockaddr_in Loopback(uint16_t port)
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return address;
        }

        [[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
    } // namespace

    uint16_t PickFreePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
        {
            ThrowErrno("socket");
        }
        // Binding port 0 makes the system pick a free port, which getsockname reads back. The
        // socket is closed at once, so the port is only likely, not certain, to stay free for the
        // caller.
        auto address = Loopback(0);
        socklen_t length = sizeof(address);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ::close(s);
            ThrowErrno("bind");
        }
        ::close(s);
        return ntohs(address.sin_port);
    }

    RawConnection RawConnection::Connect(uint16_t port, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0)
            {
                ThrowErrno("socket");
            }
            auto address = Loopback(port);
            if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            {
                return RawConnection(s);
            }
            const int error = errno;
            ::close(s);
            // Only ECONNREFUSED is retried, every 10 ms until the deadline, which covers a server
            // whose listener is not up yet; any other error throws at once.
            if (error != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline)
            {
                throw std::system_error(error, std::generic_category(), "connect");
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // The moved-from object is left holding -1, so its destructor closes nothing.
    RawConnection::RawConnection(RawConnection&& other) noexcept
        : Socket(std::exchange(other.Socket, -1)), Buffered(std::move(other.Buffered))
    {
    }

    RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
    {
        // Self-assignment is skipped, since Close would otherwise shut the socket being kept.
        if (this != &other)
        {
            Close();
            Socket = std::exchange(other.Socket, -1);
            Buffered = std::move(other.Buffered);
        }
        return *this;
    }

    RawConnection::~RawConnection() { Close(); }

    void RawConnection::Send(std::string_view bytes)
    {
        while (!bytes.empty())
        {
            // send may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns
            // a write to a closed peer into an error return instead of SIGPIPE.
            const auto sent = ::send(Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0)
            {
                ThrowErrno("send");
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
    }

    bool RawConnection::TrySend(std::string_view bytes, std::chrono::steady_clock::time_point deadline)
    {
        while (!bytes.empty())
        {
            // The time left is rounded up, so 0.4 ms left polls for 1 ms rather than 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // When the deadline passes with bytes unsent this answers true; only a send error
            // other than would-block or an interrupt gives false.
            if (left <= 0)
            {
                return true;
            }
            pollfd poller{Socket, POLLOUT, 0};
            if (::poll(&poller, 1, static_cast<int>(left)) <= 0)
            {
                // A poll timeout or error goes back to the deadline check, which ends the loop
                // once time is up.
                continue;
            }
            // MSG_DONTWAIT keeps this send from blocking if the buffer has filled again since
            // poll.
            const auto sent = ::send(Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    void RawConnection::ShrinkReceiveBuffer(int bytes)
    {
        ::setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }

    void RawConnection::ShutdownWrite() { ::shutdown(Socket, SHUT_WR); }

    bool RawConnection::ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        // A deadline already passed gives poll a zero timeout, so one last check still reads bytes
        // already waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poller{Socket, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready == 0)
        {
            throw std::runtime_error("timed out waiting for the server; received so far: " + Buffered);
        }
        if (ready < 0)
        {
            ThrowErrno("poll");
        }
        char chunk[65536];
        const auto received = ::recv(Socket, chunk, sizeof(chunk), 0);
        if (received < 0)
        {
            ThrowErrno("recv");
        }
        Buffered.append(chunk, static_cast<size_t>(received));
        // Answers false only when recv returns 0, the peer's orderly close; received bytes are
        // appended to Buffered in every other case.
        return received > 0;
    }

    std::string RawConnection::ReadAll(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline))
        {
        }
        return std::exchange(Buffered, {});
    }

    std::string RawConnection::ReadUntil(std::string_view marker, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            // The whole buffer is searched each round. The returned head ends with the marker, and
            // the bytes after it stay buffered.
            if (auto found = Buffered.find(marker); found != std::string::npos)
            {
                std::string head = Buffered.substr(0, found + marker.size());
                Buffered.erase(0, found + marker.size());
                return head;
            }
            if (!ReadSome(deadline))
            {
                throw std::runtime_error("the server closed before sending the marker; received: " + Buffered);
            }
        }
    }

    std::string RawConnection::ReadExactly(size_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Buffered.size() < count)
        {
            if (!ReadSome(deadline))
            {
                throw std::runtime_error("the server closed early; received: " + Buffered);
            }
        }
        // Exactly `count` bytes leave the buffer; any extra from the last recv stays for the next
        // read.
        std::string head = Buffered.substr(0, count);
        Buffered.erase(0, count);
        return head;
    }

    std::string RawConnection::ReadExpected(std::string_view expected, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Bytes already compared are not compared again, so long answers stay linear.
        size_t checked = 0;
        for (;;)
        {
            // Comparison is capped at the expected length. A short or differing head is returned
            // as it is, so the test's equality check shows where the answer parted from what was
            // expected.
            const size_t available = std::min(Buffered.size(), expected.size());
            const bool differs = std::string_view(Buffered).substr(checked, available - checked) !=
                                 expected.substr(checked, available - checked);
            checked = available;
            // Stops at the first mismatch, at a full match, or when the peer closes; a timeout
            // throws from ReadSome.
            if (differs || available == expected.size() || !ReadSome(deadline))
            {
                const size_t taken = std::min(Buffered.size(), expected.size());
                std::string head = Buffered.substr(0, taken);
                Buffered.erase(0, taken);
                return head;
            }
        }
    }

    bool RawConnection::WaitForClose(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        try
        {
            // Data that arrives before the close is thrown away; only the close itself is awaited.
            while (ReadSome(deadline))
            {
                Buffered.clear();
            }
            return true;
        }
        catch (const std::system_error&)
        {
            return true; // reset by the server
        }
        catch (const std::runtime_error&)
        {
            // A runtime_error here is ReadSome's timeout, meaning the connection stayed open.
            // system_error derives from runtime_error, so it must stay the first handler, or a
            // reset would count as a timeout.
            return false;
        }
    }

    bool RawConnection::WaitForReset(std::chrono::milliseconds timeout)
    {
        // Asking for no event leaves the two that poll always reports: an error, and the hang-up
        // of both directions, which a reset gives while this side still sends.
        pollfd poller{Socket, 0, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(timeout.count()));
        if (ready < 0)
        {
            ThrowErrno("poll");
        }
        // True as soon as poll reports an error or hang-up, false when none comes within the
        // timeout.
        return ready > 0;
    }

    void RawConnection::Reset()
    {
        if (Socket >= 0)
        {
            // Linger on with zero time makes close drop unsent data and send an RST, so the server
            // sees a reset rather than an orderly end.
            linger immediate{1, 0};
            ::setsockopt(Socket, SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));
            Close();
        }
    }

    void RawConnection::Close()
    {
        // After the first call Socket is -1, so repeated Close or Reset calls close nothing more.
        if (Socket >= 0)
        {
            ::close(Socket);
            Socket = -1;
        }
    }

    std::string Exchange(uint16_t port, std::string_view request, std::chrono::milliseconds timeout)
    {
        // The same timeout bounds both the connect retries and the whole read.
        auto connection = RawConnection::Connect(port, timeout);
        connection.Send(request);
        return connection.ReadAll(timeout);
    }

    Flood FloodUntilEnded(uint16_t port, std::string_view head, std::string_view unit, std::chrono::milliseconds limit)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + limit;
        auto connection = RawConnection::Connect(port);
        // Whole units in sends of about 64 KiB, so that the sending costs little.
        std::string block;
        // The block holds only whole units and reaches at least 64 KiB; a 100-byte unit repeats
        // 656 times to make 65600 bytes.
        while (block.size() < 65536)
        {
            block += unit;
        }
        Flood flood;
        std::string_view next = head;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // The head is sent once, first, and every later send is the block. A failed send sets
            // ended. If the deadline cuts a send short, TrySend still answers true, and the loop
            // then stops on time with ended false.
            if (!connection.TrySend(next, deadline))
            {
                flood.ended = true;
                break;
            }
            // sent adds the full size of `next` after each true answer, including a send the
            // deadline cut short.
            flood.sent += next.size();
            next = block;
        }
        flood.elapsed = std::chrono::steady_clock::now() - start;
        return flood;
    }
} // namespace fixture
