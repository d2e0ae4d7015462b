// Answers of the management server other than the event stream, compared byte for byte.

#include "hooks/EventQueue.hpp"
#include "webserver/Webserver.hpp"

#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"
#include "support/SizedRequest.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace RC::StandIn;
using namespace std::chrono_literals;
using fixture::JsonAnswer;

namespace
{
    constexpr std::string_view StatusBody = R"({"message":"mods management server is running"})";

    std::string EventsBody(uint64_t first, uint64_t last)
    {
        std::string events;
        for (uint64_t seq = first; seq <= last; ++seq)
        {
            events += (events.empty() ? "" : ",") + fixture::TestEventJson(seq);
        }
        return R"({"events":[)" + events + "]}";
    }

    std::string Get(uint16_t port, std::string_view target)
    {
        return fixture::Exchange(port, fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target));
    }

    // The request deadline of these tests, and what a test allows beyond it.
    constexpr auto TestDeadline = 1s;
    constexpr auto Margin = 4s;
    const LogLine TimedOut{3, u"[CindervaleMods] Connection error: The socket was closed due to a timeout\n"};

    // A management server of its own whose clients have `deadline` to send their requests.
    uint16_t StartServerWithDeadline(std::chrono::milliseconds deadline)
    {
        const auto port = fixture::UseFreeManagementPort();
        (new Webserver())->SetRequestDeadline(deadline); // never stops, like the one the mod starts
        return port;
    }

    size_t CountOf(const std::vector<LogLine>& lines, const LogLine& line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
} // namespace

TEST(ManagementRequests, AnswersWithTheirThreeFieldsAndLogsEachRequest)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    struct Case
    {
        std::string request;
        std::string answer;
        const char16_t* logged;
    };
    const std::vector<Case> cases = {
        {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", JsonAnswer("HTTP/1.1 200 OK", StatusBody),
         u"[CindervaleMods] Processing GET request /status\n"},
        // The method is not looked at, and the version of the request does not change the answer's.
        {"POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", JsonAnswer("HTTP/1.1 200 OK", StatusBody),
         u"[CindervaleMods] Processing POST request /status\n"},
        {"GET /status HTTP/1.0\r\n\r\n", JsonAnswer("HTTP/1.1 200 OK", StatusBody),
         u"[CindervaleMods] Processing GET request /status\n"},
        {"GET /status?verbose=1 HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /status?verbose=1"})"),
         u"[CindervaleMods] Processing GET request /status?verbose=1\n"},
        // Only an exact GET of the stream opens one.
        {"GET /events/stream?x=1 HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /events/stream?x=1"})"),
         u"[CindervaleMods] Processing GET request /events/stream?x=1\n"},
        {"POST /events/stream HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: POST /events/stream"})"),
         u"[CindervaleMods] Processing POST request /events/stream\n"},
        {"get /events/stream HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: get /events/stream"})"),
         u"[CindervaleMods] Processing get request /events/stream\n"},
        {"GET /events/ HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /events/"})"),
         u"[CindervaleMods] Processing GET request /events/\n"},
        {"GET /eventsfeed HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /eventsfeed"})"),
         u"[CindervaleMods] Processing GET request /eventsfeed\n"},
        // The target is shown as received, not decoded; JSON escapes what it must.
        {"GET /a%20b\\\"c HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET /a%20b\\\"c"})"),
         u"[CindervaleMods] Processing GET request /a%20b\\\"c\n"},
        // A control character of the target (here U+009B, which terminals take for an escape) is
        // written percent-encoded in the log line, and as it came in the answer.
        {"GET /a\xC2\x9B[31mred HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 404 Not Found", "{\"error\":\"Route not found: GET /a\xC2\x9B[31mred\"}"),
         u"[CindervaleMods] Processing GET request /a%C2%9B[31mred\n"},
        {"POST /events?since=3 HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 405 Method Not Allowed", R"({"error":"Method POST not allowed for /events"})"),
         u"[CindervaleMods] Processing POST request /events?since=3\n"},
        {"HEAD /events HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 405 Method Not Allowed", R"({"error":"Method HEAD not allowed for /events"})"),
         u"[CindervaleMods] Processing HEAD request /events\n"},
        {"FETCH /events HTTP/1.1\r\n\r\n",
         JsonAnswer("HTTP/1.1 405 Method Not Allowed", R"({"error":"Method FETCH not allowed for /events"})"),
         u"[CindervaleMods] Processing FETCH request /events\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(fixture::Exchange(port, c.request), c.answer) << c.request;
        EXPECT_TRUE(log.WaitFor(c.logged)) << c.request;
    }
    EXPECT_EQ(log.StartingWith(u"[CindervaleMods] Processing ").size(), cases.size());
    for (const auto& line : log.StartingWith(u"[CindervaleMods] Processing "))
    {
        EXPECT_EQ(line.Level, 2);
    }
}

TEST(ManagementRequests, EventsAnswersTheQueueAfterTheSinceValue)
{
    const auto port = fixture::StartManagementServer();
    EXPECT_EQ(Get(port, "/events"), JsonAnswer("HTTP/1.1 200 OK", R"({"events":[]})"));

    fixture::PushTestEvents(10);
    const std::vector<std::pair<std::string_view, uint64_t>> cases = {
        {"/events", 0},
        {"/events?", 0},
        {"/events?since=0", 0},
        {"/events?since=", 0},
        {"/events?since=abc", 0},
        {"/events?since=0x10", 0},
        {"/events?since=18446744073709551616", 0},
        {"/events?hook=x&since=5", 0},
        {"/events?since=5", 5},
        {"/events?since=+5", 5},
        {"/events?since=5&hook=x", 5},
        {"/events?since=%205", 0},
        {"/events?x=1?since=3", 3},
        {"/events?since=00000000000000000000009", 9},
        {"/events?since=-18446744073709551615", 1},
        {"/events?since=10", 10},
        {"/events?since=11", 10},
        {"/events?since=-1", 10},
    };
    for (auto [target, since] : cases)
    {
        EXPECT_EQ(Get(port, target), JsonAnswer("HTTP/1.1 200 OK", EventsBody(since + 1, 10))) << target;
    }
}

// One request per connection: a second one sent behind the first is never read, and the answer
// to the first says that the connection closes.
TEST(ManagementRequests, ASecondRequestOnTheConnectionIsNotAnswered)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    auto connection = fixture::RawConnection::Connect(port);
    connection.Send("GET /status HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = JsonAnswer("HTTP/1.1 200 OK", StatusBody);
    EXPECT_EQ(connection.ReadExpected(answer), answer);
    // Closed with the second request unread, which the system may answer with a reset.
    EXPECT_TRUE(connection.WaitForClose());
    const std::vector<LogLine> processed = {{2, u"[CindervaleMods] Processing GET request /status\n"}};
    EXPECT_EQ(log.StartingWith(u"[CindervaleMods] Processing "), processed);
}

TEST(ManagementRequests, EventsHoldsTheNewest256)
{
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(300);
    EXPECT_EQ(Get(port, "/events"), JsonAnswer("HTTP/1.1 200 OK", EventsBody(45, 300)));
    EXPECT_EQ(Get(port, "/events?since=299"), JsonAnswer("HTTP/1.1 200 OK", EventsBody(300, 300)));
}

// Requests that are never answered: the connection closes after one line at its level.
TEST(ManagementRequests, UnreadableRequestsAreDroppedWithTheirLine)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    struct Case
    {
        std::string bytes;
        LogLine line;
    };
    const std::vector<Case> cases = {
        {"", {3, u"[CindervaleMods] Connection error: end of stream\n"}},
        {"GET /status HTTP/1.1\r\nHost:", {3, u"[CindervaleMods] Connection error: partial message\n"}},
        {"GET /status HTTP/1.1\r\nX-Filler: " + std::string(8200, 'a') + "\r\n\r\n",
         {3, u"[CindervaleMods] Connection error: header limit exceeded\n"}},
        {"POST /status HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
         {3, u"[CindervaleMods] Connection error: body limit exceeded\n"}},
        {"GET /status HTTP/9.1\r\n\r\n", {3, u"[CindervaleMods] Connection error: bad version\n"}},
        // The parser lets octets above 127 into a target; they must still be valid UTF-8.
        {"GET /caf\xc3 HTTP/1.1\r\n\r\n", {4, u"[CindervaleMods] Connection handler error: bad conversion\n"}},
    };
    for (const auto& c : cases)
    {
        auto connection = fixture::RawConnection::Connect(port);
        connection.Send(c.bytes);
        connection.ShutdownWrite();
        EXPECT_TRUE(connection.WaitForClose()) << c.bytes.substr(0, 40);
        EXPECT_TRUE(log.WaitUntil([&](const auto& lines) { return std::count(lines.begin(), lines.end(), c.line) == 1; }))
            << c.bytes.substr(0, 40);
    }
    // Nothing of these requests got as far as being logged.
    EXPECT_TRUE(log.StartingWith(u"[CindervaleMods] Processing ").empty());
}

TEST(ManagementRequests, HeadersJustInsideTheLimitAreRead)
{
    const auto port = fixture::StartManagementServer();
    const std::string head = "GET /status HTTP/1.1\r\nX-Filler: ";
    const std::string request = head + std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(request.size(), 8192u);
    EXPECT_EQ(fixture::Exchange(port, request), JsonAnswer("HTTP/1.1 200 OK", StatusBody));
}

// A client that resets the connection only went away: no error line.
TEST(ManagementRequests, ResetWhileTheRequestIsReadIsNotLogged)
{
    auto& server = fixture::OwnServer();
    boost::asio::io_context context;
    LogCapture log;
    auto [client, socket] = fixture::Connect(context);
    client.Send("GET /status HTTP/1.1\r\n");
    client.Reset();
    server.HandleConnection(std::move(socket));
    EXPECT_TRUE(log.Lines().empty());
}

// Request line and header fields, each with its CR LF, may take 8,192 bytes; the empty line
// after them is not counted. The limit holds however the bytes are cut into reads.
TEST(ManagementRequests, HeaderLimitIsExactHoweverTheBytesArrive)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    const std::string longTarget = "/" + std::string(8000, 't');
    const struct
    {
        std::string requestLine;
        size_t fields;
        std::string answer;
    } shapes[] = {
        {"GET /status HTTP/1.1", 1, JsonAnswer("HTTP/1.1 200 OK", StatusBody)},
        {"GET /status HTTP/1.1", 190, JsonAnswer("HTTP/1.1 200 OK", StatusBody)},
        {"GET /status HTTP/1.1", 750, JsonAnswer("HTTP/1.1 200 OK", StatusBody)},
        {"GET " + longTarget + " HTTP/1.1", 1,
         JsonAnswer("HTTP/1.1 404 Not Found", R"({"error":"Route not found: GET )" + longTarget + R"("})")},
    };
    const LogLine exceeded{3, u"[CindervaleMods] Connection error: header limit exceeded\n"};
    size_t refused = 0;
    for (const auto& shape : shapes)
    {
        for (const auto arrival : {fixture::Arrival::Whole, fixture::Arrival::LinePerSend, fixture::Arrival::SmallPieces})
        {
            for (const size_t bytes : {size_t{8192}, size_t{8193}})
            {
                SCOPED_TRACE(fmt::format("{} fields, line of {} bytes, {}, {} bytes", shape.fields,
                                         shape.requestLine.size(), fixture::ArrivalName(arrival), bytes));
                const auto request = fixture::RequestOfHeaderSize(shape.requestLine, bytes, shape.fields);
                auto connection = fixture::RawConnection::Connect(port);
                for (const auto piece : fixture::SplitForArrival(request, arrival))
                {
                    connection.Send(piece);
                }
                EXPECT_EQ(connection.ReadAll(), bytes == 8192 ? shape.answer : "");
                refused += bytes == 8192 ? 0 : 1;
                // The server writes the line before it closes the connection.
                EXPECT_EQ(CountOf(log.Lines(), exceeded), refused);
            }
        }
    }
}

// Idle connections hold the four workers only until their deadline; a request that arrived in
// time behind them is still read and answered, although its own deadline has passed meanwhile.
TEST(ManagementRequests, IdleConnectionsHoldTheWorkersOnlyUntilTheDeadline)
{
    LogCapture log;
    const auto port = StartServerWithDeadline(TestDeadline);
    std::vector<fixture::RawConnection> idle;
    for (int i = 0; i < 4; ++i)
    {
        idle.push_back(fixture::RawConnection::Connect(port));
    }
    EXPECT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n", TestDeadline + Margin),
              JsonAnswer("HTTP/1.1 200 OK", StatusBody));
    for (auto& connection : idle)
    {
        EXPECT_EQ(connection.ReadAll(Margin), "");
    }
    EXPECT_TRUE(log.WaitUntil([&](const auto& lines) { return CountOf(lines, TimedOut) == 4; }));
}

// The deadline is for the whole request, counted from the accept, and not renewed by each byte.
TEST(ManagementRequests, ARequestNotCompleteByTheDeadlineIsClosedWithoutAnAnswer)
{
    LogCapture log;
    const auto port = StartServerWithDeadline(TestDeadline);
    for (const char* partial : {"GET /status HTTP/1.1\r\nHost: x\r\n", "POST /status HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"})
    {
        auto connection = fixture::RawConnection::Connect(port);
        connection.Send(partial);
        EXPECT_EQ(connection.ReadAll(TestDeadline + Margin), "") << partial;
    }

    auto trickling = fixture::RawConnection::Connect(port);
    trickling.Send("GET /status HTTP/1.1\r\nX-Slow: ");
    std::atomic<bool> done{false};
    std::thread sender([&] {
        try
        {
            while (!done)
            {
                trickling.Send("a");
                std::this_thread::sleep_for(100ms);
            }
        }
        catch (const std::system_error&)
        {
            // The server has closed the connection.
        }
    });
    EXPECT_TRUE(trickling.WaitForClose(TestDeadline + Margin));
    done = true;
    sender.join();

    EXPECT_TRUE(log.WaitUntil([&](const auto& lines) { return CountOf(lines, TimedOut) == 3; }));
    EXPECT_TRUE(log.StartingWith(u"[CindervaleMods] Processing ").empty());
}

// Clients that ask for a large answer and then take no byte of it hold the four workers only
// until the stall limit; the request behind them is answered.
TEST(ManagementRequests, ClientsThatStopReadingHoldTheWorkersOnlyUntilTheStallLimit)
{
    LogCapture log;
    const auto port = fixture::UseFreeManagementPort();
    (new Webserver())->SetSendStallLimit(TestDeadline); // never stops, like the one the mod starts
    // An answer of about 16 MB, more than the buffers between server and client hold.
    for (int i = 0; i < 256; ++i)
    {
        EventQueue::Instance().Push({{"hook", "Large"}, {"data", {{"Text", std::string(64 * 1024, 'x')}}}});
    }
    std::vector<fixture::RawConnection> stalled;
    for (int i = 0; i < 4; ++i)
    {
        stalled.push_back(fixture::RawConnection::Connect(port));
        stalled.back().ShrinkReceiveBuffer();
        stalled.back().Send("GET /events HTTP/1.1\r\n\r\n");
    }
    EXPECT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n", TestDeadline + Margin),
              JsonAnswer("HTTP/1.1 200 OK", StatusBody));
    EXPECT_TRUE(log.WaitUntil([&](const auto& lines) { return CountOf(lines, TimedOut) == 4; }));
}
