// The management server as its users reach it: curl for the JSON answers, Node's fetch polling
// on kept connections, and an EventSource client from the npm registry that reconnects by itself
// after losing its connection.

#include "hooks/EventQueue.hpp"

#include "support/ManagementServer.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>

using namespace RC::StandIn;

namespace
{
    struct PipeCloser
    {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    using Process = std::unique_ptr<FILE, PipeCloser>;

    // Runs the command and answers every byte it wrote to its standard output.
    std::string Output(const std::string& command)
    {
        Process pipe(popen(command.c_str(), "r"));
        std::string output;
        char chunk[4096];
        while (const size_t read = fread(chunk, 1, sizeof(chunk), pipe.get()))
        {
            output.append(chunk, read);
        }
        return output;
    }

    std::string ReadLine(FILE* pipe)
    {
        std::string line;
        for (int c = fgetc(pipe); c != EOF && c != '\n'; c = fgetc(pipe))
        {
            line += static_cast<char>(c);
        }
        return line;
    }
} // namespace

TEST(RealClients, CurlGetsTheJsonAnswers)
{
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(2);
    const auto curl = [port](std::string_view options, std::string_view target) {
        return Output(fmt::format("curl --silent --show-error {} 'http://127.0.0.1:{}{}'", options, port, target));
    };
    EXPECT_EQ(curl("--include", "/status"),
              fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})"));
    EXPECT_EQ(curl("", "/events?since=1"), R"({"events":[)" + fixture::TestEventJson(2) + "]}");
    EXPECT_EQ(curl("--include --request DELETE", "/events"),
              fixture::JsonAnswer("HTTP/1.1 405 Method Not Allowed", R"({"error":"Method DELETE not allowed for /events"})"));
    EXPECT_EQ(curl("--include", "/nothing"),
              fixture::JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /nothing"})"));
}

// Node's fetch keeps connections for the next request unless told otherwise; every answer says
// "Connection: close", so loops polling at once never send a request on a connection that the
// server is closing, and none fails.
TEST(RealClients, KeepAliveFetchLoopsPollWithoutAFailedRequest)
{
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(3);
    const std::string script = CINDERVALE_SOURCE_DIR "/tests/http-clients/keep-alive-poll.mjs";
    Process node(popen(fmt::format("node '{}' {} 8 900", script, port).c_str(), "r"));
    ASSERT_TRUE(node);
    EXPECT_EQ(ReadLine(node.get()), "requests 7200 failed 0");
    const int status = pclose(node.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The client loses its connection after 3 events, while 3 more are pushed; it comes back by
// itself with the last id it saw and receives everything after it, nothing twice.
TEST(RealClients, EventSourceResumesAfterALostConnectionWithoutLossOrRepeat)
{
    const std::filesystem::path client = CINDERVALE_SOURCE_DIR "/tests/sse-client";
    ASSERT_TRUE(std::filesystem::exists(client / "node_modules" / "eventsource"))
        << "run scripts/setup: it installs the SSE client with npm ci";

    LogCapture log;
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(3);
    Process node(popen(fmt::format("node '{}' {} 3 9", (client / "resume.mjs").string(), port).c_str(), "r"));
    ASSERT_TRUE(node);
    const auto epoch = EventQueue::Instance().epoch;

    ASSERT_EQ(ReadLine(node.get()), "cut");
    fixture::PushTestEvents(3); // pushed while the client is away
    ASSERT_EQ(ReadLine(node.get()), fmt::format("resumed {}:3", epoch));
    std::string line;
    while ((line = ReadLine(node.get())).starts_with("seen ") && line != "seen 6")
    {
    }
    ASSERT_EQ(line, "seen 6");
    fixture::PushTestEvents(3); // followed live
    EXPECT_EQ(ReadLine(node.get()), "seen 7");
    EXPECT_EQ(ReadLine(node.get()), "seen 8");
    EXPECT_EQ(ReadLine(node.get()),
              fmt::format("events {0}:1 {0}:2 {0}:3 {0}:4 {0}:5 {0}:6 {0}:7 {0}:8 {0}:9", epoch));
    const int status = pclose(node.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_TRUE(log.Contains(u"[CindervaleMods] SSE client reconnecting from seq 3\n"));
    // Both streams notice that their client is gone, while they wait or at their next write.
    EXPECT_TRUE(fixture::PushUntilLogged(log, u"[CindervaleMods] SSE client disconnected", 2));
}
