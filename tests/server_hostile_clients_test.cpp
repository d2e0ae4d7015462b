// Both servers against clients that send without end: chunked framing that never ends, and
// senders that never pause. Every such connection is ended, the servers answer other clients
// meanwhile, and the process's memory stays where it was.

#include "lua/LuaHttpServer.hpp"
#include "util/RequestReader.hpp"
#include "webserver/Webserver.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using RC::StandIn::LogLine;

    constexpr std::string_view ChunkedHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::string_view StatusRequest = "GET /status HTTP/1.1\r\n\r\n";

    // A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
    size_t MemoryKib(std::string_view key)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
        {
            if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            {
                return std::stoul(line.substr(key.size() + 1));
            }
        }
        ADD_FAILURE() << key << " not found";
        return 0;
    }

    // Makes the peak resident memory start again from what is resident now.
    void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

    struct Flooder
    {
        uint16_t port;
        std::string head;
        std::string unit;
    };

    // Runs every flooder at once, each on a thread of its own that starts only once all exist,
    // while `meanwhile` runs here; answers what each flooder saw.
    std::vector<fixture::Flood> FloodAtOnce(const std::vector<Flooder>& flooders, std::chrono::milliseconds limit,
                                            const std::function<void()>& started, const std::function<void()>& meanwhile)
    {
        std::vector<fixture::Flood> floods(flooders.size());
        std::latch ready(static_cast<std::ptrdiff_t>(flooders.size()) + 1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < flooders.size(); ++i)
        {
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                floods[i] = fixture::FloodUntilEnded(flooders[i].port, flooders[i].head, flooders[i].unit, limit);
            });
        }
        started();
        ready.arrive_and_wait();
        meanwhile();
        for (auto& thread : threads)
        {
            thread.join();
        }
        return floods;
    }

    size_t CountOf(const std::vector<LogLine>& lines, const LogLine& line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    class HostileClients : public fixture::LuaServerTest
    {
    protected:
        void SetUp() override
        {
            LuaServerTest::SetUp();
            UseDispatcher("function __CppDispatchRequest(_, path) return 200, path end");
            managementPort = fixture::UseFreeManagementPort();
            management = new Webserver(); // never stops, like the one the mod starts
        }

        // Both servers answer an ordinary request.
        void ExpectBothAnswer(std::string_view path)
        {
            EXPECT_EQ(fixture::Exchange(managementPort, StatusRequest),
                      fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})"));
            EXPECT_EQ(Ask("GET " + std::string(path) + " HTTP/1.1\r\n\r\n"),
                      fixture::LuaAnswer("200 OK", "application/json", path));
        }

        uint16_t managementPort = 0;
        Webserver* management = nullptr;
    };

    const LogLine ManagementOverLimit{3, u"[CindervaleMods] Connection error: header limit exceeded\n"};
    const LogLine LuaOverLimit{3, u"[LuaHttpServer] Connection error: header limit exceeded\n"};
    const LogLine ManagementTimedOut{3, u"[CindervaleMods] Connection error: The socket was closed due to a timeout\n"};
    const LogLine LuaTimedOut{3, u"[LuaHttpServer] Connection error: The socket was closed due to a timeout\n"};
} // namespace

// A chunk-size line or a trailer that never ends is refused as a header over its limit would be,
// on every connection at once; the servers keep answering, and memory does not grow with what
// the clients send.
TEST_F(HostileClients, EndlessChunkFramingIsRefusedAndMemoryStaysFlat)
{
    ExpectBothAnswer("/before");
    const std::string extension = std::string(ChunkedHead) + "1;";
    const std::string trailer = std::string(ChunkedHead) + "0\r\nX-T: ";
    std::vector<Flooder> flooders;
    for (const auto& head : {extension, trailer})
    {
        for (int i = 0; i < 2; ++i)
        {
            flooders.push_back({managementPort, head, std::string(4096, 'x')});
        }
        for (int i = 0; i < 4; ++i)
        {
            flooders.push_back({port, head, std::string(4096, 'x')});
        }
    }
    size_t before = 0;
    // Long enough for a server that buffered it all to grow by gigabytes.
    const auto floods = FloodAtOnce(
        flooders, 5s,
        [&] {
            ResetPeakMemory();
            before = MemoryKib("VmRSS");
        },
        [&] { ExpectBothAnswer("/meanwhile"); });
    const size_t peak = MemoryKib("VmHWM");

    for (size_t i = 0; i < floods.size(); ++i)
    {
        EXPECT_TRUE(floods[i].ended) << "client " << i << " sent " << floods[i].sent << " bytes and was never cut";
    }
    EXPECT_TRUE(log.WaitUntil([](const auto& lines) {
        return CountOf(lines, ManagementOverLimit) == 4 && CountOf(lines, LuaOverLimit) == 8;
    }));
    // Each connection holds at most one limit and one read; what the clients sent is gone.
    EXPECT_LT(peak - std::min(peak, before), 16u * 1024) << "KiB above the " << before << " KiB at the start";
    ExpectBothAnswer("/after");
}

// Clients that send one-byte chunks, each line just inside the limit, without a pause: nothing
// is over a limit, but each connection ends within about a second of its deadline.
TEST_F(HostileClients, SendersThatNeverPauseAreCutAtTheirDeadline)
{
    constexpr auto Deadline = 1s;
    management->SetRequestDeadline(Deadline);
    server->SetRequestDeadline(Deadline);
    // With the CR LF that ends the chunk before it, each line takes one byte less than the limit.
    const std::string unit = "1;" + std::string(ChunkFramingLimit - 7, 'x') + "\r\nA\r\n";
    const std::vector<Flooder> flooders = {
        {managementPort, std::string(ChunkedHead), unit},
        {managementPort, std::string(ChunkedHead), unit},
        {port, std::string(ChunkedHead), unit},
        {port, std::string(ChunkedHead), unit},
    };
    const auto floods = FloodAtOnce(flooders, 30s, [] {}, [&] { ExpectBothAnswer("/meanwhile"); });
    for (size_t i = 0; i < floods.size(); ++i)
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(floods[i].elapsed);
        EXPECT_TRUE(floods[i].ended) << "client " << i << " sent for " << elapsed.count() << " ms";
        // The deadline, and a moment for the bytes that had come by then.
        EXPECT_LT(elapsed, Deadline + 2s) << "client " << i << " sent " << floods[i].sent << " bytes";
    }
    EXPECT_TRUE(log.WaitUntil([](const auto& lines) {
        return CountOf(lines, ManagementTimedOut) == 2 && CountOf(lines, LuaTimedOut) == 2;
    }));
}
