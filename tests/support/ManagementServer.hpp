#pragma once

#include "support/PrintLogLine.hpp"
#include "support/RawConnection.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class Webserver;

namespace fixture
{
    // Points MOD_MANAGEMENT_PORT at a free port and answers it.
    uint16_t UseFreeManagementPort();

    // The mod's management server, started through StartWebserver on a free port.
    uint16_t StartManagementServer();

    // A server object of its own for calling its connection and stream functions directly;
    // its accept thread listens on a free port nobody uses.
    Webserver& OwnServer();

    // Pushes `count` test events; each holds a line break to show that frames stay one line.
    void PushTestEvents(uint64_t count);
    // The compact JSON text the queue hands out for the test event numbered `seq`.
    std::string TestEventJson(uint64_t seq);
    // "id: {epoch}:{seq}\ndata: {json}\n\n" for the test events first to last.
    std::string Frames(uint64_t first, uint64_t last);

    // A whole answer with Content-Type, Content-Length and "Connection: close".
    std::string Answer(std::string_view statusLine, std::string_view contentType, std::string_view body);
    std::string JsonAnswer(std::string_view statusLine, std::string_view body);

    inline constexpr std::string_view StreamHeader =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nX-Accel-Buffering: no\r\n\r\n";
    inline constexpr std::string_view HeartbeatComment = ": heartbeat\n\n";
    inline constexpr std::string_view MissedEventsComment = ": missed_events\n\n";

    // Pushes one test event at a time until `count` lines begin with the prefix: a stream
    // learns that its client is gone when a write fails, or within about a second while it waits.
    bool PushUntilLogged(const RC::StandIn::LogCapture& log, RC::StringViewType prefix, size_t count = 1);

    // Ends the server's streams of these clients. A stream still waiting on the queue would
    // hold up the end of the test's process, whose exit destroys the queue.
    void EndServerStreams(const RC::StandIn::LogCapture& log, std::initializer_list<RawConnection*> clients);

    // A GET of the stream, with a Last-Event-ID field when one is given.
    std::string StreamRequest(std::optional<std::string_view> lastEventId = std::nullopt);
    // Sends the request and checks that the stream's header comes back.
    RawConnection OpenStream(uint16_t port, std::optional<std::string_view> lastEventId = std::nullopt);

    // Both ends of one loopback connection: a raw client and the server's socket.
    struct ConnectedPair
    {
        RawConnection client;
        boost::asio::ip::tcp::socket server;
    };
    ConnectedPair Connect(boost::asio::io_context& context);
} // namespace fixture
