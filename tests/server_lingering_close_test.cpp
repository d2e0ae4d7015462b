// Both servers close after their answer. A client that has sent more than the request (a
// pipelined second request, a stray CR LF after a body) still reads the whole answer instead of
// losing its end to a reset; a plain request is still closed at once.

#include "hooks/EventQueue.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
    using namespace std::chrono_literals;

    // A client with a receive buffer far smaller than the answer, so that most of the answer still
    // waits on the server's side when the extra bytes come: sends the request, then `extra` after
    // `pause`, and answers everything that came until the end of the stream, or how it failed.
    std::string ReadBehindExtraBytes(uint16_t port, const std::string& request, std::string_view extra,
                                     std::chrono::milliseconds pause)
    {
        try
        {
            auto connection = fixture::RawConnection::Connect(port);
            connection.ShrinkReceiveBuffer(64 * 1024);
            connection.Send(request);
            // The client's own timing, as a pipelining client or one that ends its body late has it.
            std::this_thread::sleep_for(pause);
            connection.Send(extra);
            return connection.ReadAll();
        }
        catch (const std::exception& failure)
        {
            return "failed: " + std::string(failure.what()).substr(0, 200);
        }
    }

    void ExpectWhole(const std::string& received, const std::string& whole, std::chrono::milliseconds pause)
    {
        EXPECT_TRUE(received == whole) << pause.count() << " ms: " << received.size() << " of " << whole.size()
                                       << " bytes: " << received.substr(0, 200);
    }

    // True when the server's socket was closed, not merely shut for sending, once the whole
    // answer has arrived: a byte sent after the end of the stream is then refused with a reset,
    // where a server that still drains the connection takes it in silence.
    bool ClosedAtOnce(fixture::RawConnection& connection, std::string_view answer)
    {
        EXPECT_EQ(connection.ReadExpected(answer), answer);
        EXPECT_EQ(connection.ReadAll(), "");
        connection.Send("x");
        // Well below the 2 seconds that a lingering close would wait for the client.
        return connection.WaitForReset(1s);
    }

    std::string Get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

    class LuaLingeringClose : public fixture::LuaServerTest
    {
    };
} // namespace

// The second request comes with the first (left in the reader's buffer) or while the answer is
// still on its way.
TEST(ManagementLingeringClose, AClientThatPipelinesReadsTheWholeAnswer)
{
    const auto port = fixture::StartManagementServer();
    // About 630 KB of events.
    for (size_t i = 0; i < EventQueue::Capacity; ++i)
    {
        EventQueue::Instance().Push(
            {{"hook", "Test"}, {"timestamp", 1700000000}, {"data", {{"Note", std::string(2400, 'n')}}}});
    }
    const std::string request = Get("/events?since=0");
    const std::string whole = fixture::Exchange(port, request);
    ASSERT_GT(whole.size(), 600'000u);
    for (const auto pause : {0ms, 20ms, 20ms, 20ms})
    {
        ExpectWhole(ReadBehindExtraBytes(port, request, Get("/status"), pause), whole, pause);
    }
}

TEST(ManagementLingeringClose, APlainRequestIsClosedAtOnce)
{
    const auto port = fixture::StartManagementServer();
    auto connection = fixture::RawConnection::Connect(port);
    connection.Send(Get("/status"));
    EXPECT_TRUE(ClosedAtOnce(connection, fixture::JsonAnswer("HTTP/1.1 200 OK",
                                                             R"({"message":"mods management server is running"})")));
}

// The stray CR LF comes with the body (left in the reader's buffer) or while the answer is still
// on its way.
TEST_F(LuaLingeringClose, AStrayLineBreakAfterTheBodyLeavesTheAnswerWhole)
{
    UseDispatcher("function __CppDispatchRequest(_, _, _, _, body) return 200, body, 'text/plain' end");
    const std::string body(200'000, 'b');
    const std::string request = "POST /echo HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + body;
    const std::string whole = fixture::LuaAnswer("200 OK", "text/plain", body);
    for (const auto pause : {0ms, 50ms, 50ms, 50ms})
    {
        ExpectWhole(fixture::WhileTicking([&] { return ReadBehindExtraBytes(port, request, "\r\n", pause); }), whole,
                    pause);
    }
}

TEST_F(LuaLingeringClose, APlainRequestIsClosedAtOnce)
{
    UseDispatcher("function __CppDispatchRequest(_, path) return 200, path end");
    const std::string answer = fixture::WhileTicking([&] {
        auto connection = fixture::RawConnection::Connect(port);
        connection.Send(Get("/plain"));
        return ClosedAtOnce(connection, fixture::LuaAnswer("200 OK", "application/json", "/plain")) ? "closed"
                                                                                                    : "lingered";
    });
    EXPECT_EQ(answer, "closed");
}
