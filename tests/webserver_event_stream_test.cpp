// The event stream: its header, replay, resume through Last-Event-ID, heartbeats, the end of a
// stream and the limit of two open streams.

#include "hooks/EventQueue.hpp"
#include "webserver/Webserver.hpp"

#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <boost/beast/core/flat_buffer.hpp>
// GCC 12 takes an optional inside Beast's parser for uninitialised when it inlines it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop
#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace RC::StandIn;
using namespace std::chrono_literals;
using fixture::Frames;

namespace
{
    constexpr const char16_t* Connected = u"[CindervaleMods] SSE client connected\n";

    uint64_t Epoch() { return static_cast<uint64_t>(EventQueue::Instance().epoch); }

    // Once a stream's client has gone: pushes test events until the stream has noticed at a
    // write and returned, or a bound is reached.
    void PushUntilReturned(const std::future<void>& returned)
    {
        for (int attempt = 0; attempt < 100 && returned.wait_for(0ms) != std::future_status::ready; ++attempt)
        {
            fixture::PushTestEvents(1);
            returned.wait_for(100ms);
        }
    }

    // A stream served by a direct call on a worker of the test's own, with the request read
    // from the wire by the server's parser.
    class DirectStream
    {
    public:
        DirectStream(boost::asio::io_context& context, const std::string& request,
                     int64_t heartbeatSeconds = Webserver::HeartbeatSeconds)
            : Ends(fixture::Connect(context))
        {
            Ends.client.Send(request);
            boost::beast::flat_buffer buffer;
            boost::beast::http::read(Ends.server, buffer, Request);
            Worker = std::thread([this, heartbeatSeconds] {
                try
                {
                    fixture::OwnServer().HandleEventStream(Ends.server, Request, heartbeatSeconds);
                }
                catch (const std::exception& failure)
                {
                    ADD_FAILURE() << failure.what();
                }
                Finished.set_value();
            });
            EXPECT_EQ(Client().ReadExpected(fixture::StreamHeader), fixture::StreamHeader);
        }
        // Returns once the stream has noticed that its client is gone: at its next write, or
        // within about a second while it waits.
        ~DirectStream()
        {
            Reset();
            Join();
        }

        fixture::RawConnection& Client() { return Ends.client; }
        void Reset() { Ends.client.Reset(); }
        void PushUntilEnded() { PushUntilReturned(Ended); }
        void Join()
        {
            if (Worker.joinable())
            {
                Worker.join();
            }
        }

    private:
        fixture::ConnectedPair Ends;
        HttpRequest Request;
        std::promise<void> Finished;
        std::future<void> Ended = Finished.get_future();
        std::thread Worker;
    };

    // Streams that end together when they go, also when a failed read ends the test early.
    struct Streams : std::vector<std::unique_ptr<DirectStream>>
    {
        ~Streams();
    };

    // Streams waiting the full interval end at once: their clients go, and the next event
    // makes their writes fail. Every client goes first, so that the streams do not end one
    // quiet interval after another.
    void EndStreams(Streams& streams)
    {
        for (auto& stream : streams)
        {
            stream->Reset();
        }
        for (auto& stream : streams)
        {
            stream->PushUntilEnded();
        }
        streams.clear();
    }

    Streams::~Streams() { EndStreams(*this); }

    // The next `size` bytes that are not heartbeats, which a stream may send at any quiet moment.
    std::string ReadSkippingHeartbeats(fixture::RawConnection& client, size_t size)
    {
        for (;;)
        {
            const auto head = client.ReadExactly(std::min(size, fixture::HeartbeatComment.size()));
            if (head != fixture::HeartbeatComment)
            {
                return head + client.ReadExactly(size - head.size());
            }
        }
    }

    boost::json::object LargeEvent(size_t bytes) { return {{"hook", "Large"}, {"data", {{"Text", std::string(bytes, 'x')}}}}; }

    std::string LargeFrame(uint64_t seq, size_t bytes)
    {
        return fmt::format("id: {}:{}\ndata: {{\"hook\":\"Large\",\"data\":{{\"Text\":\"{}\"}},\"_seq\":{}}}\n\n", Epoch(),
                           seq, std::string(bytes, 'x'), seq);
    }

    // Opens a stream through the server, retrying while the slot of a stream that just
    // ended is not yet given back.
    fixture::RawConnection OpenStreamWhenFree(uint16_t port, std::chrono::milliseconds within = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (int attempt = 0; attempt < 100 && std::chrono::steady_clock::now() < deadline; ++attempt)
        {
            auto connection = fixture::RawConnection::Connect(port);
            connection.Send(fixture::StreamRequest());
            const auto head = connection.ReadExactly(fixture::StreamHeader.size());
            if (head == fixture::StreamHeader)
            {
                return connection;
            }
            EXPECT_TRUE(head.starts_with("HTTP/1.1 503 ")) << head;
        }
        throw std::runtime_error("no stream slot came free");
    }

    const std::string Refused = fixture::Answer("HTTP/1.1 503 Service Unavailable", "text/plain", "Too many SSE connections");
} // namespace

TEST(EventStream, ReplaysTheHeldEventsThenFollowsTheQueue)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(295);
    auto stream = fixture::OpenStream(port);
    EXPECT_EQ(stream.ReadExpected(Frames(40, 295)), Frames(40, 295));
    fixture::PushTestEvents(2);
    EXPECT_EQ(stream.ReadExpected(Frames(296, 297)), Frames(296, 297));
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, u"[CindervaleMods] API server listening at " +
                                                          fmt::format(u"{}", port) + u"\n"},
                                                 {2, u"[CindervaleMods] Processing GET request /events/stream\n"},
                                                 {2, Connected}}));
    fixture::EndServerStreams(log, {&stream});
}

TEST(EventStream, LastEventIdDecidesWhereTheReplayStarts)
{
    LogCapture log;
    boost::asio::io_context context;
    fixture::OwnServer();
    fixture::PushTestEvents(300);
    const auto reconnecting = [](uint64_t seq) {
        return fmt::format(u"[CindervaleMods] SSE client reconnecting from seq {}\n", seq);
    };
    const auto mismatch = fmt::format(u"[CindervaleMods] SSE client epoch mismatch. Expected {}, got {}. Resetting sequence to 0.\n",
                                      Epoch(), Epoch() + 1);
    struct Case
    {
        // "{0}" stands for the running epoch, "{1}" for another one.
        std::optional<std::string> lastEventId;
        std::vector<RC::StringType> lines;
        uint64_t resumePoint;
        bool missedEvents = false;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {}, 0},
        {"{0}:100", {reconnecting(100)}, 100},
        {"100", {reconnecting(100)}, 100},
        {"0:100", {reconnecting(100)}, 100},
        {"{0}:+100", {reconnecting(100)}, 100},
        {"{0}x:100", {reconnecting(100)}, 100},
        {"{0}:100:7", {reconnecting(100)}, 100},
        {"{0}:10", {reconnecting(10)}, 10, true},
        {"0", {reconnecting(0)}, 0},
        {"{1}:100", {reconnecting(100), mismatch}, 0},
        {"{1}:10", {reconnecting(10), mismatch}, 0},
        {"", {}, 0},
        {"abc", {}, 0},
        {":100", {}, 0},
        {"{0}:", {}, 0},
        {"{1}:", {mismatch}, 0},
        {"18446744073709551616", {}, 0},
        {"{0}:18446744073709551616", {}, 0},
        {"{1}:18446744073709551616", {mismatch}, 0},
    };
    Streams streams;
    for (const auto& c : cases)
    {
        std::optional<std::string> value;
        if (c.lastEventId)
        {
            value = fmt::format(fmt::runtime(*c.lastEventId), Epoch(), Epoch() + 1);
        }
        const auto label = value.value_or("(none)");
        log.Clear();
        streams.push_back(std::make_unique<DirectStream>(context, fixture::StreamRequest(value)));
        auto& client = streams.back()->Client();

        // The held events, then one pushed once the replay has begun, when its snapshot has been
        // taken: every byte the stream writes is accounted for, and a replay that stops short
        // meets the new frame at once instead of a wait for bytes that never come.
        const auto held = EventQueue::Instance().GetEventsSince(0);
        const uint64_t first = std::max(c.resumePoint + 1, held.front().seq);
        const auto newest = held.back().seq + 1;
        const auto expected = std::string(c.missedEvents ? fixture::MissedEventsComment : "") +
                              Frames(first, held.back().seq) + Frames(newest, newest);
        auto received = client.ReadExactly(1);
        fixture::PushTestEvents(1);
        received += client.ReadExpected(std::string_view(expected).substr(1));
        EXPECT_EQ(received, expected) << label;

        std::vector<RC::StringType> lines{Connected};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.Texts(), lines) << label;
        for (const auto& line : log.Lines())
        {
            EXPECT_EQ(line.Level, 2) << label;
        }
    }
    EndStreams(streams);
}

TEST(EventStream, TheFirstLastEventIdCounts)
{
    boost::asio::io_context context;
    fixture::OwnServer();
    fixture::PushTestEvents(5);
    DirectStream stream(context, fmt::format("GET /events/stream HTTP/1.1\r\nlast-event-id: {}:3\r\nLast-Event-ID: 1\r\n\r\n",
                                             Epoch()),
                        1);
    EXPECT_EQ(stream.Client().ReadExpected(Frames(4, 5)), Frames(4, 5));
}

TEST(EventStream, MissedEventsShowsOnlyWhenHeldEventsNoLongerFollowTheResumePoint)
{
    boost::asio::io_context context;
    fixture::OwnServer();
    const auto resumeAt100 = fixture::StreamRequest(fmt::format("{}:100", Epoch()));

    Streams streams;
    const auto open = [&] {
        streams.push_back(std::make_unique<DirectStream>(context, resumeAt100));
        return &streams.back()->Client();
    };

    fixture::PushTestEvents(100);
    // Nothing newer than 100 yet: neither comment nor frame until 101 arrives.
    auto* live = open();
    fixture::PushTestEvents(1);
    EXPECT_EQ(live->ReadExpected(Frames(101, 101)), Frames(101, 101));

    fixture::PushTestEvents(255); // 101 to 356 held
    EXPECT_EQ(live->ReadExpected(Frames(102, 356)), Frames(102, 356));
    EXPECT_EQ(open()->ReadExpected(Frames(101, 356)), Frames(101, 356));

    fixture::PushTestEvents(49); // 150 to 405 held
    EXPECT_EQ(live->ReadExpected(Frames(357, 405)), Frames(357, 405));
    auto* behind = open();
    const auto expected = std::string(fixture::MissedEventsComment) + Frames(150, 405);
    EXPECT_EQ(behind->ReadExpected(expected), expected);

    // While the stream is held up writing a frame larger than the connection buffers, the
    // queue moves on by more than it holds: the next frames leave a gap, without the comment.
    const auto large = LargeFrame(406, 16 << 20);
    EventQueue::Instance().Push(LargeEvent(16 << 20));
    EXPECT_EQ(behind->ReadExpected(large.substr(0, 100)), large.substr(0, 100));
    fixture::PushTestEvents(300); // 451 to 706 held
    EXPECT_EQ(behind->ReadExpected(large.substr(100)), large.substr(100));
    EXPECT_EQ(behind->ReadExpected(Frames(451, 706)), Frames(451, 706));
    EndStreams(streams);
}

TEST(EventStream, QuietWaitsBringHeartbeatsUntilTheResumePointIsPassed)
{
    LogCapture log;
    boost::asio::io_context context;
    fixture::OwnServer();
    fixture::PushTestEvents(3);
    {
        // -1 is the largest sequence number: nothing can be newer.
        DirectStream stream(context, fixture::StreamRequest("-1"), 1);
        fixture::PushTestEvents(1);
        const auto two = std::string(fixture::HeartbeatComment) + std::string(fixture::HeartbeatComment);
        EXPECT_EQ(stream.Client().ReadExpected(two), two);
        EXPECT_TRUE(log.Contains(u"[CindervaleMods] SSE client reconnecting from seq 18446744073709551615\n"));
    }
    {
        // A resume point beyond the newest event: events up to it are not sent.
        DirectStream stream(context, fixture::StreamRequest(fmt::format("{}:6", Epoch())), 1);
        fixture::PushTestEvents(2); // 5 and 6
        EXPECT_EQ(stream.Client().ReadExpected(fixture::HeartbeatComment), fixture::HeartbeatComment);
        fixture::PushTestEvents(1);
        EXPECT_EQ(ReadSkippingHeartbeats(stream.Client(), Frames(7, 7).size()), Frames(7, 7));
    }
}

// The real interval: nothing for 30 seconds after the header, then the comment.
TEST(EventStream, HeartbeatFollowsThirtyQuietSeconds)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    const auto requested = std::chrono::steady_clock::now();
    auto stream = fixture::OpenStream(port);
    EXPECT_EQ(stream.ReadExpected(fixture::HeartbeatComment, 40s), fixture::HeartbeatComment);
    EXPECT_GE(std::chrono::steady_clock::now() - requested, 30s);
    fixture::EndServerStreams(log, {&stream});
}

TEST(EventStream, FramesLongerThanOneSendArriveWhole)
{
    boost::asio::io_context context;
    fixture::OwnServer();
    EventQueue::Instance().Push(LargeEvent(200000));
    DirectStream stream(context, fixture::StreamRequest(), 1);
    EXPECT_EQ(stream.Client().ReadExpected(LargeFrame(1, 200000)), LargeFrame(1, 200000));
}

TEST(EventStream, EndsWithTheLineOfTheWriteThatFailed)
{
    LogCapture log;
    boost::asio::io_context context;
    fixture::OwnServer();
    {
        // More than the connection can buffer, so the replay is still being written.
        for (int i = 0; i < 256; ++i)
        {
            EventQueue::Instance().Push(LargeEvent(100000));
        }
        DirectStream stream(context, fixture::StreamRequest());
        stream.Reset();
        stream.Join();
        EXPECT_TRUE(log.Contains(u"[CindervaleMods] SSE client disconnected during replay\n"));
    }
    {
        DirectStream stream(context, fixture::StreamRequest(fmt::format("{}:256", Epoch())));
        // Once a frame has arrived, the replay is over.
        fixture::PushTestEvents(1);
        EXPECT_EQ(stream.Client().ReadExpected(Frames(257, 257)), Frames(257, 257));
        stream.Reset();
        stream.PushUntilEnded();
        stream.Join();
        EXPECT_TRUE(log.Contains(u"[CindervaleMods] SSE client disconnected\n"));
    }
    {
        DirectStream stream(context, fixture::StreamRequest("-1"), 1);
        stream.Reset();
        stream.Join();
        EXPECT_TRUE(log.Contains(u"[CindervaleMods] SSE client disconnected during heartbeat\n"));
    }
    EXPECT_EQ(log.StartingWith(u"[CindervaleMods] SSE client disconnected").size(), 3u);
}

TEST(EventStream, AThirdStreamIsRefusedUntilASlotIsFree)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    auto first = fixture::OpenStream(port);
    auto second = fixture::OpenStream(port);
    EXPECT_EQ(fixture::Exchange(port, fixture::StreamRequest()), Refused);
    EXPECT_TRUE(log.WaitFor(u"[CindervaleMods] SSE connection rejected: 2 active (max 2)\n"));
    EXPECT_EQ(log.StartingWith(u"[CindervaleMods] SSE connection rejected").at(0).Level, 3);
    // Ordinary requests still have workers of their own.
    EXPECT_EQ(fixture::Exchange(port, "GET /status HTTP/1.1\r\n\r\n"),
              fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})"));

    // Both streams go on.
    fixture::PushTestEvents(1);
    EXPECT_EQ(first.ReadExpected(Frames(1, 1)), Frames(1, 1));
    EXPECT_EQ(second.ReadExpected(Frames(1, 1)), Frames(1, 1));

    // A stream whose client went away gives its slot back once it notices.
    first.Reset();
    ASSERT_TRUE(fixture::PushUntilLogged(log, u"[CindervaleMods] SSE client disconnected\n"));
    auto third = OpenStreamWhenFree(port);
    const auto held = EventQueue::Instance().GetEventsSince(0);
    EXPECT_EQ(third.ReadExpected(Frames(1, held.back().seq)), Frames(1, held.back().seq));
    fixture::EndServerStreams(log, {&second, &third});
}

// A stream that fails before its first frame, here because its header cannot be written,
// gives its slot back all the same, without a line.
TEST(EventStream, StreamsThatFailBeforeTheirFirstFrameGiveTheirSlotsBack)
{
    auto& server = fixture::OwnServer();
    LogCapture log;
    boost::asio::io_context context;
    for (int32_t i = 0; i < Webserver::MaxSseConnections; ++i)
    {
        auto [client, socket] = fixture::Connect(context);
        client.Send(fixture::StreamRequest());
        // The server's side can no longer send, so writing the header fails.
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        server.HandleConnection(std::move(socket));
        EXPECT_EQ(client.ReadAll(), "");
    }
    const RC::StringType processing = u"[CindervaleMods] Processing GET request /events/stream\n";
    EXPECT_EQ(log.Texts(), (std::vector<RC::StringType>{processing, Connected, processing, Connected}));

    // The client goes before its stream is waited for, so that a test ended early by a
    // failure does not wait on a stream whose client still listens.
    struct Served
    {
        std::future<void> returned;
        fixture::RawConnection client;
    };
    std::vector<Served> streams;
    for (int32_t i = 0; i < Webserver::MaxSseConnections; ++i)
    {
        auto [client, socket] = fixture::Connect(context);
        client.Send(fixture::StreamRequest());
        auto returned = std::async(std::launch::async, [&server, socket = std::move(socket)]() mutable {
            server.HandleConnection(std::move(socket));
        });
        EXPECT_EQ(client.ReadExpected(fixture::StreamHeader), fixture::StreamHeader);
        streams.push_back({std::move(returned), std::move(client)});
    }
    for (auto& stream : streams)
    {
        stream.client.Reset();
    }
    for (auto& stream : streams)
    {
        PushUntilReturned(stream.returned);
    }
}

TEST(EventStream, OfTwoStreamsArrivingTogetherForOneSlotExactlyOneIsAdmitted)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    auto open = fixture::OpenStream(port);
    auto a = fixture::RawConnection::Connect(port);
    auto b = fixture::RawConnection::Connect(port);
    const auto request = fixture::StreamRequest();
    std::thread sendA([&] { a.Send(request); });
    b.Send(request);
    sendA.join();

    std::vector<std::string> heads;
    for (auto* client : {&a, &b})
    {
        heads.push_back(client->ReadExactly(fixture::StreamHeader.size()));
    }
    const auto admitted = std::count(heads.begin(), heads.end(), std::string(fixture::StreamHeader));
    EXPECT_EQ(admitted, 1);
    for (auto [head, client] : {std::pair{heads[0], &a}, std::pair{heads[1], &b}})
    {
        if (head != fixture::StreamHeader)
        {
            EXPECT_EQ(head + client->ReadAll(), Refused);
        }
    }
    fixture::EndServerStreams(log, {&open, heads[0] == fixture::StreamHeader ? &a : &b});
}

// Events pushed from another thread while streams replay and follow: every stream sees them
// in order, none twice, and the live loop never writes the missed-events comment.
TEST(EventStream, EventsPushedDuringTheStreamArriveInOrderOnce)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    fixture::PushTestEvents(256);
    constexpr uint64_t Last = 3000;
    auto first = fixture::OpenStream(port);
    std::thread pusher([] { fixture::PushTestEvents(Last - 256); });
    auto second = fixture::OpenStream(port);
    for (auto* stream : {&first, &second})
    {
        uint64_t previous = 0;
        while (previous != Last)
        {
            const auto frame = stream->ReadUntil("\n\n");
            ASSERT_TRUE(frame.starts_with(fmt::format("id: {}:", Epoch()))) << frame;
            const uint64_t seq = std::stoull(frame.substr(frame.find(':', 4) + 1));
            ASSERT_GT(seq, previous);
            ASSERT_EQ(frame, Frames(seq, seq));
            previous = seq;
        }
    }
    pusher.join();
    fixture::EndServerStreams(log, {&first, &second});
}

// A quiet stream notices within about a second that its client has closed or reset the
// connection, also when the client sent something after its request, and frees its slot.
TEST(EventStream, ClientsThatLeaveFreeTheirSlotsWithinASecond)
{
    LogCapture log;
    const auto port = fixture::StartManagementServer();
    auto closing = fixture::OpenStream(port);
    auto resetting = fixture::OpenStream(port);
    closing.Send("bytes after the request");
    const auto left = std::chrono::steady_clock::now();
    closing.Close();
    resetting.Reset();

    constexpr const char16_t* Gone = u"[CindervaleMods] SSE client disconnected during heartbeat\n";
    ASSERT_TRUE(log.WaitUntil([](const auto& lines) { return std::count(lines.begin(), lines.end(), LogLine{2, Gone}) == 2; },
                              2s));
    const auto within = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(left + 2s - std::chrono::steady_clock::now());
    };
    auto first = OpenStreamWhenFree(port, within());
    auto second = OpenStreamWhenFree(port, within());
    fixture::EndServerStreams(log, {&first, &second});
}

// A stream whose client stops reading ends once a send has waited the stall limit without the
// client taking a byte, and gives its slot back: a client cannot hold a worker by not reading.
TEST(EventStream, ClientsThatStopReadingLoseTheirStreamsAfterTheStallLimit)
{
    LogCapture log;
    const auto port = fixture::UseFreeManagementPort();
    (new Webserver())->SetSendStallLimit(1s); // never stops, like the one the mod starts
    auto first = fixture::OpenStream(port);
    auto second = fixture::OpenStream(port);
    first.ShrinkReceiveBuffer();
    second.ShrinkReceiveBuffer();

    constexpr const char16_t* Gone = u"[CindervaleMods] SSE client disconnected\n";
    const auto bothGone = [](const auto& lines) { return std::count(lines.begin(), lines.end(), LogLine{2, Gone}) == 2; };
    // Large events fill the buffers between server and clients within a few megabytes.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!bothGone(log.Lines()) && std::chrono::steady_clock::now() < until)
    {
        EventQueue::Instance().Push(LargeEvent(64 * 1024));
        log.WaitUntil(bothGone, 5ms);
    }
    ASSERT_TRUE(bothGone(log.Lines()));
    auto third = OpenStreamWhenFree(port);
    auto fourth = OpenStreamWhenFree(port);
    fixture::EndServerStreams(log, {&third, &fourth});
}
