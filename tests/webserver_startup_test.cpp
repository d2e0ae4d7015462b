// Creation of the management server, its port, and failures of its accept thread.

#include "CindervaleMods.hpp"
#include "hooks/EventQueue.hpp"
#include "util/TextConversion.hpp"
#include "webserver/Webserver.hpp"

#include "support/DescriptorExhaustion.hpp"
#include "support/GameFixture.hpp"
#include "support/ManagementServer.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace RC::StandIn;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;

namespace
{
    const std::string Status = fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})");

    RC::StringType Listening(int64_t port) { return fmt::format(u"[CindervaleMods] API server listening at {}\n", port); }

    // Matches any failure line at level 4 by its prefix and trailing newline alone, so any error
    // text passes; the exhaustion test checks the text separately.
    bool IsAcceptFailure(const LogLine& line)
    {
        return line.Level == 4 && line.Text.starts_with(u"[CindervaleMods] Unexpected server failure: ") && line.Text.ends_with(u"\n");
    }
    // The descriptor of this process's socket that listens on the port.
    int ListeningSocket(uint16_t port)
    {
        // Descriptors 0 to 4095 are probed, and getsockname fails on anything that is not a
        // socket. SO_ACCEPTCONN separates the listener from accepted connections, which share its
        // local port. If nothing matches, the result is -1, and the caller's shutdown then fails
        // its assertion.
        for (int fd = 0; fd < 4096; ++fd)
        {
            sockaddr_in address{};
            socklen_t length = sizeof(address);
            int listening = 0;
            socklen_t size = sizeof(listening);
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
                ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
                listening)
            {
                return fd;
            }
        }
        return -1;
    }
} // namespace

TEST(ManagementServerStart, ListensOnTheLow16BitsOfThePortAsAtoiReadsIt)
{
    LogCapture log;
    struct Case
    {
        std::string value;
        int64_t logged;
        uint16_t listening; // 0: a port the system chose
    };
    // Each case gets its own port because every server started here keeps running and keeps its
    // port.
    const uint16_t free1 = fixture::PickFreePort(), free2 = fixture::PickFreePort(), free3 = fixture::PickFreePort();
    // The second case logs free2 + 65536 but listens on free2. The third listens on free3, since
    // atoi skips leading spaces, takes the sign and stops at "tail". The last two parse as 0, so
    // the system picks the port.
    const std::vector<Case> cases = {
        {std::to_string(free1), free1, free1},
        {std::to_string(free2 + 65536), free2 + 65536, free2},
        {fmt::format(" +{}tail", free3), free3, free3},
        {"abc", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases)
    {
        setenv("MOD_MANAGEMENT_PORT", c.value.c_str(), 1);
        log.Clear();
        new Webserver(); // never stops, like the one the mod starts
        // Each start logs exactly one line, showing the number as parsed, before it is cut to 16
        // bits.
        EXPECT_EQ(log.Lines(), std::vector<LogLine>({{2, Listening(c.logged)}})) << c.value;
        // A system-chosen port is unknown here, so those cases are not contacted.
        if (c.listening != 0)
        {
            EXPECT_EQ(fixture::Exchange(c.listening, "GET /status HTTP/1.1\r\n\r\n"), Status) << c.value;
        }
    }
}

TEST(ManagementServerStart, OnlyTheFirstStartCreatesAServer)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    // The port is changed before the second start, so a second server would have logged a
    // different port.
    fixture::UseFreeManagementPort();
    StartWebserver();
    EXPECT_EQ(log.Lines(), std::vector<LogLine>({{2, Listening(port)}}));
    EXPECT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n"), Status);
}

TEST(ManagementServerStart, APortThatCannotBeBoundLeavesTheRestOfTheModWorking)
{
    boost::asio::io_context context;
    const auto port = fixture::UseFreeManagementPort();
    // Holding the port with a bound acceptor makes the server's own bind fail.
    tcp::acceptor holder(context, tcp::endpoint(boost::asio::ip::address_v4::any(), port));
    const auto game = fixture::BuildPlayerController({{STR("ServerResetVehicleAt")}});

    LogCapture log;
    CindervaleMods mod;
    mod.on_unreal_init();
    // The failure is logged from the accept thread, so the test waits for it rather than reading
    // the log at once.
    ASSERT_TRUE(log.WaitUntil([](const auto& lines) { return std::any_of(lines.begin(), lines.end(), IsAcceptFailure); }));
    EXPECT_EQ(log.Lines().at(1), (LogLine{1, u"Unregistering 0 hooks..."}));
    // The listening line still appears once, even though the port could not be bound.
    EXPECT_EQ(log.Count(Listening(port)), 1u);

    // The hook still queues its event after the server has failed.
    game.NewController(GuidValue{1, 2, 3, 4})->ProcessEvent(game.Function(STR("ServerResetVehicleAt")), nullptr);
    const auto events = EventQueue::Instance().GetAllEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("hook").as_string(), "ServerResetVehicleAt");
}

// A failed accept ends the accept thread, but the connections it handed on stay served.
TEST(ManagementServerStart, AFailedAcceptEndsListeningButNotTheOpenStreams)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    auto stream = fixture::OpenStream(port);

    // Shutting the listening socket down makes the blocked accept fail.
    ASSERT_EQ(shutdown(ListeningSocket(port), SHUT_RDWR), 0);
    EXPECT_TRUE(log.WaitUntil([](const auto& lines) { return std::any_of(lines.begin(), lines.end(), IsAcceptFailure); }));

    // An event pushed after listening has ended still reaches the stream accepted before the
    // failure.
    fixture::PushTestEvents(1);
    EXPECT_EQ(stream.ReadExactly(fixture::Frames(1, 1).size()), fixture::Frames(1, 1));
    fixture::EndServerStreams(log, {&stream});
}

// An accept that finds no free descriptor is tried again, said at most once a second, and the
// connection that waited is served once descriptors are free again.
TEST(ManagementServerStart, AnAcceptWithoutDescriptorsIsRetriedUntilTheyAreFree)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    ASSERT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n"), Status);
    const auto failures = [](const std::vector<LogLine>& lines) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), IsAcceptFailure));
    };
    {
        // Descriptors stay exhausted until Release or the end of this block, so the connection
        // below waits unaccepted.
        fixture::DescriptorExhaustion exhausted(1);
        auto waiting = fixture::RawConnection::Connect(port);
        ASSERT_TRUE(log.WaitUntil([&](const auto& lines) { return failures(lines) >= 1; }));
        const auto first = std::chrono::steady_clock::now();
        const auto lines = log.Lines();
        const auto line = WideToUtf8(std::find_if(lines.begin(), lines.end(), IsAcceptFailure)->Text);
        // The logged error carries the system's text for running out of descriptors.
        EXPECT_NE(line.find("Too many open files"), std::string::npos) << line;
        // The retries go on meanwhile; waiting here shows how often they are said.
        log.WaitUntil([&](const auto& lines) { return failures(lines) > 3; }, 2500ms);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - first);
        // For example, after 2.7 s the seconds truncate to 2, so at most 3 failure lines are
        // allowed: one right away and one per full second.
        EXPECT_LE(failures(log.Lines()), 1 + static_cast<size_t>(seconds.count()));

        // Once descriptors are free, the retried accept takes the connection that has been waiting
        // since before the failures.
        exhausted.Release();
        waiting.Send("GET /status HTTP/1.1\r\n\r\n");
        EXPECT_EQ(waiting.ReadAll(), Status);
    }
    // New connections are still accepted after the exhaustion has ended.
    EXPECT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n"), Status);
}
