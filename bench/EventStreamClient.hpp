#pragma once

// A client of the management server's "/events/stream" that reads on a thread of its own and
// hands every frame's id and every comment to its callbacks, in order, on that thread.

#include "LoopbackClient.hpp"
#include "SseFrameSplitter.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

class EventStreamClient
{
public:
    using OnFrame = std::function<void(uint64_t epoch, uint64_t seq)>;
    using OnComment = std::function<void(std::string_view text)>;

    EventStreamClient(uint16_t port, OnFrame onFrame, OnComment onComment = [](std::string_view) {})
        : Socket(loopback::Connect(port)), Frame(std::move(onFrame)), Comment(std::move(onComment))
    {
        if (Socket >= 0 && loopback::SendAll(Socket, "GET /events/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"))
        {
            Reader = std::thread([this] { Read(); });
        }
        else
        {
            Ended.store(true);
        }
    }
    EventStreamClient(const EventStreamClient&) = delete;
    EventStreamClient& operator=(const EventStreamClient&) = delete;
    ~EventStreamClient() { Stop(); }

    // Closes the connection; the server's stream notices at its next write.
    void Stop()
    {
        if (Socket >= 0)
        {
            ::shutdown(Socket, SHUT_RDWR);
        }
        if (Reader.joinable())
        {
            Reader.join();
        }
        if (Socket >= 0)
        {
            ::close(Socket);
            Socket = -1;
        }
    }

    // True once the connection failed, the server refused the stream or closed it.
    std::atomic<bool> Ended{false};

private:
    void Read()
    {
        SseFrameSplitter splitter;
        char chunk[65536];
        for (ssize_t received; (received = ::recv(Socket, chunk, sizeof(chunk), 0)) > 0;)
        {
            if (!splitter.Feed(std::string_view(chunk, static_cast<size_t>(received)), Frame, Comment))
            {
                break;
            }
        }
        Ended.store(true);
    }

    int Socket;
    OnFrame Frame;
    OnComment Comment;
    std::thread Reader;
};
