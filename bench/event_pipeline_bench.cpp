// Costs on the game thread: one hooked call to its event in the queue, a push into a full
// queue (with and without waiting readers), a reader's copy of the queue, and the text
// conversions that every log line and event name goes through.

#include "SampleEvents.hpp"
#include "hooks/EventQueue.hpp"
#include "hooks/HookManager.hpp"
#include "util/ClientLogText.hpp"
#include "util/TextConversion.hpp"

#include "support/GameFixture.hpp"

#include <RC/Output.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace json = boost::json;

namespace
{
    void FillQueue()
    {
        for (int i = 0; i < 256; ++i)
        {
            EventQueue::Instance().Push(CargoLikeEvent(i));
        }
    }

    std::string SampleText(bool ascii)
    {
        const std::string piece = ascii ? "Start of hook ServerCargoArrived for the player Ada; " : "Fahrt nach München: 12 € \xF0\x9F\x9A\x9A ";
        std::string text;
        while (text.size() + piece.size() <= 1024)
        {
            text += piece;
        }
        return text;
    }
} // namespace

// The platform always has at least one output device; this one only takes the line.
class DiscardingDevice : public RC::Output::OutputDevice
{
public:
    void receive(RC::StringViewType text, int) override { benchmark::DoNotOptimize(text.data()); }
};

static void BM_HookedCallToQueuedEvent(benchmark::State& state)
{
    auto& device = RC::Output::DefaultTargets::add_device(std::make_unique<DiscardingDevice>());
    const auto game = fixture::BuildPlayerController({{STR("ServerResetVehicleAt")}});
    HookManager::RegisterPlayerEventHook(fixture::HookedFunctionPath(STR("ServerResetVehicleAt")), "ServerResetVehicleAt", {});
    auto* controller = game.NewController(RC::StandIn::GuidValue{1, 2, 3, 10});
    auto* function = game.Function(STR("ServerResetVehicleAt"));
    // Steady state: a full queue, each push dropping an event like the one it adds.
    for (size_t i = 0; i < EventQueue::Capacity; ++i)
    {
        controller->ProcessEvent(function, nullptr);
    }
    for (auto _ : state)
    {
        controller->ProcessEvent(function, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    // The benchmark runs this function several times; each run hooks the function anew.
    HookManager::UnregisterAllHooks();
    RC::Output::DefaultTargets::remove_device(device);
}
BENCHMARK(BM_HookedCallToQueuedEvent)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_PushIntoFullQueue(benchmark::State& state)
{
    const int readers = static_cast<int>(state.range(0));
    FillQueue();
    std::atomic<bool> stop{false};
    std::atomic<int> caughtUp{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
    {
        // Readers as the event stream runs them: wait for what is newer, take it, wait again.
        threads.emplace_back([&] {
            uint64_t last = EventQueue::Instance().GetEventsSince(0).back().seq;
            started.fetch_add(1);
            while (!stop)
            {
                auto events = EventQueue::Instance().WaitForEventsSince(last, 1);
                if (!events.empty())
                {
                    last = events.back().seq;
                    caughtUp.fetch_add(1);
                }
            }
        });
    }
    // A reader that took its starting point after the first push would never count that push.
    while (started.load() < readers)
    {
        std::this_thread::yield();
    }
    const json::object event = CargoLikeEvent(7);
    for (auto _ : state)
    {
        json::object copy = event;
        // Only the push is timed, with every reader asleep in its wait, as the game thread
        // meets it.
        std::this_thread::sleep_for(std::chrono::microseconds(readers ? 200 : 0));
        const auto start = std::chrono::steady_clock::now();
        EventQueue::Instance().Push(std::move(copy));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        while (caughtUp.load() < readers)
        {
            std::this_thread::yield();
        }
        caughtUp.store(0);
    }
    stop = true;
    EventQueue::Instance().Push(CargoLikeEvent(0));
    for (auto& thread : threads)
    {
        thread.join();
    }
}
BENCHMARK(BM_PushIntoFullQueue)->ArgName("readers")->Arg(0)->Arg(2)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_GetEventsSinceZero(benchmark::State& state)
{
    const bool monotonic = state.range(0) != 0;
    FillQueue();
    for (auto _ : state)
    {
        if (monotonic)
        {
            json::monotonic_resource resource;
            auto copies = EventQueue::Instance().GetEventsSince(0, json::storage_ptr(&resource));
            benchmark::DoNotOptimize(copies.data());
        }
        else
        {
            auto copies = EventQueue::Instance().GetEventsSince(0);
            benchmark::DoNotOptimize(copies.data());
        }
    }
}
BENCHMARK(BM_GetEventsSinceZero)->ArgName("monotonic")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_Utf8ToWide(benchmark::State& state)
{
    const std::string text = SampleText(state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Utf8ToWide(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToWide)->ArgName("ascii")->Arg(1)->Arg(0);

// The same text as a client's request target for a log line: the look for control
// characters on top of the conversion.
static void BM_ClientTextToWide(benchmark::State& state)
{
    const std::string text = SampleText(state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ClientTextToWide(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ClientTextToWide)->ArgName("ascii")->Arg(1)->Arg(0);

static void BM_WideToUtf8(benchmark::State& state)
{
    const RC::StringType text = Utf8ToWide(SampleText(state.range(0) != 0));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(WideToUtf8(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(RC::CharType)));
}
BENCHMARK(BM_WideToUtf8)->ArgName("ascii")->Arg(1)->Arg(0);
