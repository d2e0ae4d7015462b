/*
 * Chooses the management server's port through the MOD_MANAGEMENT_PORT variable, fills the event
 * queue with identical test events, and builds the exact bytes expected back as HTTP answers and
 * stream frames. The stream helpers open a stream over a raw connection and check its header. To
 * end streams, clients are reset and events are pushed until the server logs each disconnect,
 * because a waiting stream notices a gone client only on a failed write. Connect pairs a raw
 * client with an accepted asio socket.
 */
#include "support/ManagementServer.hpp"

#include "hooks/EventQueue.hpp"
#include "webserver/Webserver.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

namespace fixture
{
    uint16_t UseFreeManagementPort()
    {
        const uint16_t port = PickFreePort();
        // Overwrite is set to 1, so any earlier value of the variable is replaced by the new port.
        setenv("MOD_MANAGEMENT_PORT", std::to_string(port).c_str(), 1);
        return port;
    }

    uint16_t StartManagementServer()
    {
        const uint16_t port = UseFreeManagementPort();
        StartWebserver();
        return port;
    }

    Webserver& OwnServer()
    {
        UseFreeManagementPort();
        // The server is made on the first call only and is never deleted. Later calls still set
        // the variable to a new free port but return the same object.
        static auto* server = new Webserver();
        return *server;
    }

    void PushTestEvents(uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            EventQueue::Instance().Push(
                {{"hook", "Test"}, {"timestamp", 1700000000}, {"data", {{"Note", "first\nsecond"}}}});
        }
    }

    std::string TestEventJson(uint64_t seq)
    {
        // Must match the queue's compact serialization byte for byte. Inside the raw string the \n
        // stays a backslash and an n, the JSON escape of the event's line break, and _seq comes
        // last.
        return fmt::format(R"({{"hook":"Test","timestamp":1700000000,"data":{{"Note":"first\nsecond"}},"_seq":{}}})", seq);
    }

    std::string Frames(uint64_t first, uint64_t last)
    {
        std::string frames;
        for (uint64_t seq = first; seq <= last; ++seq)
        {
            // Each id joins the queue's current epoch and the event number; epoch 3 and seq 5 give
            // "id: 3:5".
            frames += fmt::format("id: {}:{}\ndata: {}\n\n", EventQueue::Instance().epoch, seq, TestEventJson(seq));
        }
        return frames;
    }

    std::string Answer(std::string_view statusLine, std::string_view contentType, std::string_view body)
    {
        return fmt::format("{}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", statusLine,
                           contentType, body.size(), body);
    }

    std::string JsonAnswer(std::string_view statusLine, std::string_view body)
    {
        return Answer(statusLine, "application/json", body);
    }

    namespace
    {
        size_t CountStartingWith(const std::vector<RC::StandIn::LogLine>& lines, RC::StringViewType prefix)
        {
            return size_t(std::count_if(lines.begin(), lines.end(), [&](const RC::StandIn::LogLine& line) {
                return RC::StringViewType(line.Text).starts_with(prefix);
            }));
        }

        constexpr RC::StringViewType StreamEnded = u"[CindervaleMods] SSE client disconnected";
    } // namespace

    bool PushUntilLogged(const RC::StandIn::LogCapture& log, RC::StringViewType prefix, size_t count)
    {
        const auto enough = [&](const std::vector<RC::StandIn::LogLine>& lines) {
            return CountStartingWith(lines, prefix) >= count;
        };
        // At most 100 rounds, each one push and up to 100 ms of waiting, about ten seconds in all;
        // the final count then decides the answer.
        for (int attempt = 0; attempt < 100 && !enough(log.Lines()); ++attempt)
        {
            PushTestEvents(1);
            log.WaitUntil(enough, 100ms);
        }
        return enough(log.Lines());
    }

    void EndServerStreams(const RC::StandIn::LogCapture& log, std::initializer_list<RawConnection*> clients)
    {
        // Counted before the resets, so disconnect lines from earlier streams are not taken for
        // these clients' ends.
        const auto ended = CountStartingWith(log.Lines(), StreamEnded);
        for (auto* client : clients)
        {
            client->Reset();
        }
        EXPECT_TRUE(PushUntilLogged(log, StreamEnded, ended + clients.size()));
    }

    std::string StreamRequest(std::optional<std::string_view> lastEventId)
    {
        std::string request = "GET /events/stream HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n";
        if (lastEventId)
        {
            request += fmt::format("Last-Event-ID: {}\r\n", *lastEventId);
        }
        return request + "\r\n";
    }

    RawConnection OpenStream(uint16_t port, std::optional<std::string_view> lastEventId)
    {
        auto connection = RawConnection::Connect(port);
        connection.Send(StreamRequest(lastEventId));
        EXPECT_EQ(connection.ReadExactly(StreamHeader.size()), StreamHeader);
        return connection;
    }

    ConnectedPair Connect(boost::asio::io_context& context)
    {
        using boost::asio::ip::tcp;
        // Port 0 on loopback lets the system choose one. The client's connect completes against
        // the listen backlog before accept runs on this same thread.
        tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        auto client = RawConnection::Connect(acceptor.local_endpoint().port());
        tcp::socket server(context);
        acceptor.accept(server);
        return {std::move(client), std::move(server)};
    }
} // namespace fixture
