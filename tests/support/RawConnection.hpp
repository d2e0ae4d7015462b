#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fixture
{
    using namespace std::chrono_literals;

    // A port that was free a moment ago: bound on 127.0.0.1 with port 0, read back, closed.
    uint16_t PickFreePort();

    // A plain TCP client on loopback, for checking servers byte for byte. Reads keep what
    // arrived beyond what they returned for the next read.
    class RawConnection
    {
    public:
        // Connects to 127.0.0.1:port, retrying until the server listens or the time runs out.
        static RawConnection Connect(uint16_t port, std::chrono::milliseconds timeout = 10s);

        RawConnection(RawConnection&& other) noexcept;
        RawConnection& operator=(RawConnection&& other) noexcept;
        RawConnection(const RawConnection&) = delete;
        RawConnection& operator=(const RawConnection&) = delete;
        ~RawConnection();

        void Send(std::string_view bytes);
        // Sends what the server takes of the bytes until the deadline, without blocking past it:
        // false once the server has ended the connection (a send fails), true otherwise.
        bool TrySend(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
        // Keeps the receive buffer small, so that a client that does not read fills it soon.
        void ShrinkReceiveBuffer(int bytes = 4096);
        // Ends the sending direction; the server sees the end of the stream.
        void ShutdownWrite();
        // Everything until the server closes the connection.
        std::string ReadAll(std::chrono::milliseconds timeout = 10s);
        // Everything up to and including the first occurrence of the marker.
        std::string ReadUntil(std::string_view marker, std::chrono::milliseconds timeout = 10s);
        std::string ReadExactly(size_t count, std::chrono::milliseconds timeout = 10s);
        // Reads until the expected bytes are in, the bytes that came differ from them, or the
        // server closes; answers what came, at most as many bytes as expected. A wrong answer
        // thus fails at once instead of waiting out the time-out for bytes that never come.
        std::string ReadExpected(std::string_view expected, std::chrono::milliseconds timeout = 10s);
        // True when the server closed the connection within the time; pending bytes are discarded.
        bool WaitForClose(std::chrono::milliseconds timeout = 10s);
        // True when the connection is reset within the time. Waits for that alone: the end of
        // the stream, or bytes that came, do not end the wait.
        bool WaitForReset(std::chrono::milliseconds timeout);
        // Closes with a reset (RST) instead of an orderly close.
        void Reset();
        void Close();

    private:
        explicit RawConnection(int socket) : Socket(socket) {}
        // Reads once; false at the end of the stream. Throws on time-out or error.
        bool ReadSome(std::chrono::steady_clock::time_point deadline);

        int Socket = -1;
        std::string Buffered;
    };

    // Sends one request and answers every byte the server wrote until it closed.
    std::string Exchange(uint16_t port, std::string_view request, std::chrono::milliseconds timeout = 10s);

    // What a client saw that sent without pause.
    struct Flood
    {
        // The server ended the connection; false when the client stopped at its time limit.
        bool ended = false;
        size_t sent = 0;
        std::chrono::steady_clock::duration elapsed{};
    };

    // Connects and sends `head`, then `unit` again and again as fast as the server takes it,
    // until the server ends the connection or `limit` has passed since the connect.
    Flood FloodUntilEnded(uint16_t port, std::string_view head, std::string_view unit, std::chrono::milliseconds limit);
} // namespace fixture
