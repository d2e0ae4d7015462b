// The example routes that the host runs by default, answered through the mod's Lua HTTP server
// while the host's game thread ticks: the whole road of a request, end to end.

#include "support/ChildProcess.hpp"
#include "support/LuaServerFixture.hpp"
#include "support/RawConnection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

namespace
{
    using fixture::LuaAnswer;

    TEST(HostLuaRoutes, ExampleRoutesAnswerThroughTheMod)
    {
        // Only the server port is kept, because every exchange below connects to it; the
        // management port gets a free port of its own so it cannot clash with another host.
        const uint16_t port = fixture::PickFreePort();
        auto host = fixture::ChildProcess::Start(
            {CINDERVALE_HOST_PATH, "--no-scenario", "--script", CINDERVALE_SOURCE_DIR "/examples/lua/routes.lua"},
            {{"MOD_MANAGEMENT_PORT", std::to_string(fixture::PickFreePort())}, {"MOD_SERVER_PORT", std::to_string(port)}});
        // No request is sent until the script logs that its routes are set up, so none can reach
        // the server before routes.lua has run.
        ASSERT_TRUE(host.WaitForLine("[2] [Lua] routes.lua: __CppDispatchRequest serves GET /hello, /echo and GET /enqueue"))
            << host.Errors();

        EXPECT_EQ(fixture::Exchange(port, "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"),
                  LuaAnswer("200 OK", "application/json", R"({"message":"hello"})"));
        // The echo shows how a request is read: the plus in the query becomes a space, and header
        // names come back in lower case.
        EXPECT_EQ(fixture::Exchange(port, "POST /echo?a=1+2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"),
                  LuaAnswer("200 OK", "application/json",
                            R"({"method":"POST","path":"/echo","query":{"a":"1 2"},"headers":{"content-length":"2"},"body":"hi"})"));
        EXPECT_EQ(fixture::Exchange(port, "GET /enqueue?name=greeting HTTP/1.1\r\n\r\n"),
                  LuaAnswer("200 OK", "application/json", R"({"queued":true})"));
        EXPECT_EQ(fixture::Exchange(port, "GET /missing HTTP/1.1\r\n\r\n"),
                  LuaAnswer("404 Not Found", "application/json", R"({"error":"not found"})"));
        // The server's 404 log line is polled for, because the answer can reach the client before
        // the line is printed; only the part up to the opening parenthesis is compared.
        EXPECT_TRUE(host.WaitUntil([](const auto& lines) {
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("[2] [LuaHttpServer] 404 GET /missing (");
            });
        }));
        // One /enqueue request must queue exactly one event, not zero and not two.
        EXPECT_EQ(std::count(host.Output().begin(), host.Output().end(), "[2] EnqueueWebhookEvent: queued event 'greeting'"), 1);

        host.Signal(SIGTERM);
        EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    }
} // namespace
