/*
 * Runs engine ticks and scenario calls on one thread. Run does whatever is due while holding Turn,
 * then sleeps on Wake under Mutex until the next tick or scenario step. Stop sets Stopping under
 * that same mutex and wakes the thread. Guarded logs any exception at level 4, so a failing tick
 * or call never ends the loop.
 */
#include "GameThread.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/Text.hpp>

#include <algorithm>
#include <optional>

namespace host
{
    using Clock = ScenarioPlayer::Clock;

    namespace
    {
        // Nothing may end the game thread but Stop: a failure is logged and the game goes on.
        template <typename Work>
        void Guarded(const char* what, Work&& work)
        {
            try
            {
                work();
            }
            catch (const std::exception& error)
            {
                RC::Output::send(4, STR("[Host] {} failed: {}"), RC::StandIn::FromUtf8(what),
                                 RC::StandIn::FromUtf8(error.what()));
            }
            catch (...)
            {
                RC::Output::send(4, STR("[Host] {} failed"), RC::StandIn::FromUtf8(what));
            }
        }
    } // namespace

    void GameThread::Start()
    {
        // Start is meant to run at most once before Stop, because assigning to a joinable
        // std::thread calls std::terminate.
        Thread = std::thread([this] { Run(); });
    }

    void GameThread::Stop()
    {
        {
            std::lock_guard lock(Mutex);
            // Stopping is set under Mutex so it cannot change between the wait's predicate check
            // and the sleep, which would leave the thread asleep until its next wake time.
            Stopping = true;
        }
        Wake.notify_all();
        // The destructor calls Stop again, and Stop may run without Start; the joinable check
        // keeps it from joining twice or joining a thread that never started.
        if (Thread.joinable())
        {
            Thread.join();
        }
    }

    void GameThread::Run()
    {
        // At 60 Hz the period is about 16.67 ms, cut to the clock's resolution by duration_cast,
        // and every tick is told 1/60 s whatever its real spacing.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / TickHz));
        const float deltaSeconds = 1.0f / static_cast<float>(TickHz);
        auto nextTick = Clock::now();
        std::optional<Clock::time_point> nextStep;
        if (Player)
        {
            Player->Start(nextTick);
        }
        std::unique_lock lock(Mutex);
        while (!Stopping)
        {
            // Mutex is released before Turn is taken, so Stop is never blocked while a tick or
            // call runs.
            lock.unlock();
            {
                const std::lock_guard turn(Turn);
                const auto now = Clock::now();
                if (now >= nextTick)
                {
                    Guarded("An engine tick", [&] { RC::StandIn::RunEngineTick(deltaSeconds); });
                    nextTick += period;
                    // With a 16 ms period, nextTick at 100 and now at 140, nextTick becomes 116,
                    // which is still ≤ 140, so it is reset to 156.
                    if (nextTick <= now)
                    {
                        // Ticks missed while the thread was held up are skipped, not run in a burst.
                        nextTick = now + period;
                    }
                }
                if (Player)
                {
                    Guarded("A scenario call", [&] { nextStep = Player->PlayDue(now); });
                }
            }
            // An empty nextStep means no scenario step is waiting, so only the tick sets the wake
            // time. If PlayDue throws, nextStep keeps its earlier value.
            const auto wakeAt = nextStep ? std::min(nextTick, *nextStep) : nextTick;
            lock.lock();
            Wake.wait_until(lock, wakeAt, [this] { return Stopping; });
        }
    }
} // namespace host
