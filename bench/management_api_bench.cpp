// The management server's costs: building the "/events" answer from a full queue, and the
// event stream's time from EventQueue::Push to a complete frame at each of two clients on
// loopback, with the rate of events both streams keep up with.

#include "EventStreamClient.hpp"
#include "LatencySamples.hpp"
#include "SampleEvents.hpp"
#include "hooks/EventQueue.hpp"
#include "webserver/EventsRoute.hpp"
#include "webserver/Webserver.hpp"

#include "support/ManagementServer.hpp"

#include <RC/Output.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace
{
    // Log lines are formatted as always and then dropped, as no console is attached.
    class DiscardingDevice : public RC::Output::OutputDevice
    {
    public:
        void receive(RC::StringViewType text, int) override { benchmark::DoNotOptimize(text.data()); }
    };

    void FillQueue()
    {
        for (int i = 0; i < 256; ++i)
        {
            EventQueue::Instance().Push(CargoLikeEvent(i, 1));
        }
    }

    int64_t Now() { return Clock::now().time_since_epoch().count(); }

    // A client that follows the server's event stream on a thread of its own and notes when
    // each frame is complete.
    class Follower
    {
    public:
        static constexpr size_t Slots = 1 << 20;

        explicit Follower(uint16_t port)
            : Arrivals(Slots), Client(port, [this](uint64_t, uint64_t seq) {
                  Arrivals[seq % Slots].store(Now(), std::memory_order_relaxed);
                  const auto last = LastSeq.load();
                  if (last != 0 && seq != last + 1)
                  {
                      GapCount.fetch_add(1);
                  }
                  LastSeq.store(seq, std::memory_order_release);
              })
        {
            if (Client.Ended)
            {
                throw std::runtime_error("cannot connect to the management server");
            }
        }

        uint64_t Last() const { return LastSeq.load(std::memory_order_acquire); }
        uint64_t Gaps() const { return GapCount.load(); }
        int64_t ArrivalOf(uint64_t seq) const { return Arrivals[seq % Slots].load(std::memory_order_relaxed); }

    private:
        std::vector<std::atomic<int64_t>> Arrivals;
        std::atomic<uint64_t> LastSeq{0};
        std::atomic<uint64_t> GapCount{0};
        // Last: its thread uses the members above.
        EventStreamClient Client;
    };

    // The server with its two streams open, for the whole run.
    struct StreamSetup
    {
        StreamSetup()
        {
            RC::Output::DefaultTargets::add_device(std::make_unique<DiscardingDevice>());
            const auto port = fixture::StartManagementServer();
            FillQueue();
            NextSeq = EventQueue::Instance().GetEventsSince(0).back().seq + 1;
            for (auto& follower : Followers)
            {
                follower = std::make_unique<Follower>(port);
            }
            WaitForBoth(NextSeq - 1);
        }
        // The streams end at their next write once their clients are gone; they must, before
        // the queue goes with the process.
        ~StreamSetup()
        {
            for (auto& follower : Followers)
            {
                follower.reset();
            }
            for (int i = 0; i < 4; ++i)
            {
                EventQueue::Instance().Push(CargoLikeEvent(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }

        bool WaitForBoth(uint64_t seq, std::chrono::seconds timeout = std::chrono::seconds(10)) const
        {
            const auto deadline = Clock::now() + timeout;
            while (Followers[0]->Last() < seq || Followers[1]->Last() < seq)
            {
                if (Clock::now() > deadline)
                {
                    return false;
                }
            }
            return true;
        }

        std::unique_ptr<Follower> Followers[2];
        uint64_t NextSeq = 0;
    };

    StreamSetup& Streams()
    {
        static StreamSetup setup;
        return setup;
    }
} // namespace

// The "/events" answer on a full queue: the route's copies (in one memory resource per
// answer) and the serialisation, against copies with the default allocator.
static void BM_EventsAnswer(benchmark::State& state)
{
    const bool route = state.range(0) != 0;
    FillQueue();
    const EventsRoute events;
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::string text;
        if (route)
        {
            int32_t status = 200;
            text = json::serialize(events.Handle(HttpRequest{boost::beast::http::verb::get, "/events", 11}, status));
        }
        else
        {
            text = json::serialize(json::object{{"events", EventQueue::Instance().GetAllEvents()}});
        }
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventsAnswer)->ArgName("route")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One event at a time into a quiet queue: each push wakes both streams, which copy, frame
// and write it. Timed from before the push until both frames are complete at the clients.
static void BM_StreamPushToFrame(benchmark::State& state)
{
    auto& streams = Streams();
    std::vector<double> latencies;
    latencies.reserve(2 * 200000);
    for (auto _ : state)
    {
        const uint64_t seq = streams.NextSeq++;
        const int64_t pushed = Now();
        EventQueue::Instance().Push(CargoLikeEvent(static_cast<int>(seq), 1));
        if (!streams.WaitForBoth(seq))
        {
            state.SkipWithError("a stream stopped delivering");
            break;
        }
        double slowest = 0;
        for (const auto& follower : streams.Followers)
        {
            const double latency = static_cast<double>(follower->ArrivalOf(seq) - pushed) * 1e-9;
            latencies.push_back(latency * 1e6);
            slowest = std::max(slowest, latency);
        }
        state.SetIterationTime(slowest);
    }
    if (!latencies.empty())
    {
        state.counters["p50_us"] = Percentile(latencies, 0.5);
        state.counters["p99_us"] = Percentile(latencies, 0.99);
        state.counters["max_us"] = *std::max_element(latencies.begin(), latencies.end());
    }
}
BENCHMARK(BM_StreamPushToFrame)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Events pushed at a steady rate (0: as fast as one thread can push) for about a second;
// both streams keep up when every event reaches both clients, none lost to the queue's cap.
static void BM_StreamSustainedRate(benchmark::State& state)
{
    auto& streams = Streams();
    const auto rate = static_cast<double>(state.range(0));
    const uint64_t count = rate > 0 ? static_cast<uint64_t>(rate) : 200000;
    uint64_t lost = 0;
    for (auto _ : state)
    {
        const uint64_t first = streams.NextSeq;
        const uint64_t gapsBefore = streams.Followers[0]->Gaps() + streams.Followers[1]->Gaps();
        const auto start = Clock::now();
        for (uint64_t i = 0; i < count; ++i)
        {
            if (rate > 0)
            {
                const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate));
                while (Clock::now() < due)
                {
                }
            }
            EventQueue::Instance().Push(CargoLikeEvent(static_cast<int>(i), 1));
        }
        streams.NextSeq += count;
        const uint64_t last = first + count - 1;
        if (!streams.WaitForBoth(last, std::chrono::seconds(30)))
        {
            state.SkipWithError("a stream stopped delivering");
            break;
        }
        const auto end = std::max(streams.Followers[0]->ArrivalOf(last), streams.Followers[1]->ArrivalOf(last));
        state.SetIterationTime(static_cast<double>(end - start.time_since_epoch().count()) * 1e-9);
        lost += streams.Followers[0]->Gaps() + streams.Followers[1]->Gaps() - gapsBefore;
    }
    state.SetItemsProcessed(static_cast<int64_t>(count) * state.iterations());
    state.counters["gaps"] = static_cast<double>(lost);
}
BENCHMARK(BM_StreamSustainedRate)
    ->ArgName("per_second")
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
