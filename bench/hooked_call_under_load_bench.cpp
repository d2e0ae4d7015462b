// The game thread's hooked call while the management server is busy: a cargo arrival with one
// cargo, through the real extractor into the full queue, timed call by call while 64 clients
// keep "/events" saturated (connect, GET, read the whole answer, again), and the same with
// both event streams open and reading. The quiet server gives the reference.

#include "CargoArrivedCall.hpp"
#include "EventStreamClient.hpp"
#include "LatencySamples.hpp"
#include "LoopbackClient.hpp"
#include "SampleEvents.hpp"
#include "extractors/CargoExtractors.hpp"
#include "hooks/EventQueue.hpp"
#include "hooks/HookManager.hpp"

#include "support/ManagementServer.hpp"

#include <RC/Output.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace
{
    // The game thread's pace: one hooked call every 100 µs, a busy game server and well within
    // what both streams keep up with.
    constexpr auto CallPeriod = 100us;
    constexpr int Calls = 30000;

    // Log lines are formatted as always and then dropped; the lines of ended streams are
    // counted, so that every stream is known to be gone before the next run opens its own.
    class CountingDevice : public RC::Output::OutputDevice
    {
    public:
        void receive(RC::StringViewType text, int) override
        {
            if (text.starts_with(STR("[CindervaleMods] SSE client disconnected")))
            {
                StreamsEnded.fetch_add(1);
            }
        }
        std::atomic<int> StreamsEnded{0};
    };

    struct Server
    {
        Server()
            : Log(static_cast<CountingDevice&>(RC::Output::DefaultTargets::add_device(std::make_unique<CountingDevice>()))),
              Port(fixture::StartManagementServer())
        {
        }
        CountingDevice& Log;
        const uint16_t Port;
    };

    Server& TheServer()
    {
        static Server server;
        return server;
    }

    template <typename Condition>
    bool WaitFor(Condition&& condition, Clock::duration timeout = 30s)
    {
        const auto deadline = Clock::now() + timeout;
        while (!condition())
        {
            if (Clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Clients that ask for "/events" back to back, each on a thread of its own.
    class EventsClients
    {
    public:
        EventsClients(uint16_t port, int count)
        {
            for (int i = 0; i < count; ++i)
            {
                Threads.emplace_back([this, port] {
                    while (!Stop.load())
                    {
                        const auto answer = loopback::Exchange(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
                        (answer.starts_with("HTTP/1.1 200 OK\r\n") ? Answers : Failures).fetch_add(1);
                    }
                });
            }
        }
        ~EventsClients()
        {
            Stop.store(true);
            for (auto& thread : Threads)
            {
                thread.join();
            }
        }

        std::atomic<uint64_t> Answers{0};
        std::atomic<uint64_t> Failures{0};

    private:
        std::atomic<bool> Stop{false};
        std::vector<std::thread> Threads;
    };

    // A client of the event stream that counts its frames.
    struct StreamReader
    {
        explicit StreamReader(uint16_t port)
            : Client(port, [this](uint64_t, uint64_t) { Frames.fetch_add(1, std::memory_order_relaxed); })
        {
        }
        std::atomic<uint64_t> Frames{0};
        EventStreamClient Client;
    };
} // namespace

static void BM_HookedCallUnderEventsLoad(benchmark::State& state)
{
    const auto clients = static_cast<int>(state.range(0));
    const auto streams = static_cast<int>(state.range(1));
    auto& server = TheServer();
    const CargoArrivedCall call(1);
    HookManager::RegisterPlayerEventHook(fixture::HookedFunctionPath(STR("ServerCargoArrived")), "ServerCargoArrived",
                                         ExtractCargoArrived);
    // Steady state: a full queue of such events, each call dropping the oldest.
    for (size_t i = 0; i < EventQueue::Capacity; ++i)
    {
        call.Play();
    }
    const int streamsEndedBefore = server.Log.StreamsEnded.load();
    std::vector<double> latencies;
    latencies.reserve(Calls);
    {
        // The streams first: a stream's request waits behind the clients' for a worker.
        std::vector<std::unique_ptr<StreamReader>> readers;
        for (int i = 0; i < streams; ++i)
        {
            readers.push_back(std::make_unique<StreamReader>(server.Port));
        }
        const bool replayed = WaitFor([&] {
            return std::all_of(readers.begin(), readers.end(),
                               [](const auto& reader) { return reader->Frames.load() >= EventQueue::Capacity || reader->Client.Ended; });
        });
        const bool open = std::none_of(readers.begin(), readers.end(), [](const auto& reader) { return reader->Client.Ended.load(); });
        if (!replayed || !open)
        {
            state.SkipWithError("an event stream did not open");
        }
        EventsClients load(server.Port, clients);
        if (!WaitFor([&] { return load.Answers.load() + load.Failures.load() >= static_cast<uint64_t>(clients); }))
        {
            state.SkipWithError("the /events clients got no answers");
        }
        const uint64_t answersBefore = load.Answers.load();
        const auto begin = Clock::now();
        auto due = begin;
        for (auto _ : state)
        {
            due += CallPeriod;
            while (Clock::now() < due)
            {
            }
            const auto start = Clock::now();
            call.Play();
            const auto end = Clock::now();
            // A call that overran its slot is not made up for by a burst of calls.
            due = std::max(due, end);
            const double seconds = std::chrono::duration<double>(end - start).count();
            state.SetIterationTime(seconds);
            latencies.push_back(seconds * 1e6);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        state.counters["events_answers_per_s"] = static_cast<double>(load.Answers.load() - answersBefore) / elapsed;
        state.counters["failed_answers"] = static_cast<double>(load.Failures.load());
    }
    // The streams end at their next write once their clients are gone; they must, before the
    // next run opens its own and before the queue goes with the process.
    if (!WaitFor([&] {
            EventQueue::Instance().Push(CargoLikeEvent(0, 1));
            return server.Log.StreamsEnded.load() >= streamsEndedBefore + streams;
        }))
    {
        state.SkipWithError("an event stream did not end");
    }
    HookManager::UnregisterAllHooks();
    if (!latencies.empty())
    {
        state.counters["max_us"] = *std::max_element(latencies.begin(), latencies.end());
        state.counters["p99_us"] = Percentile(latencies, 0.99);
        state.counters["p50_us"] = Percentile(latencies, 0.5);
    }
}
BENCHMARK(BM_HookedCallUnderEventsLoad)
    ->ArgNames({"clients", "streams"})
    ->Args({0, 0})
    ->Args({64, 0})
    ->Args({64, 2})
    ->UseManualTime()
    ->Iterations(Calls)
    ->Unit(benchmark::kMicrosecond);
