/*
 * Keeps the engine-tick callbacks registered through RegisterEngineTickPreCallback and runs them
 * whenever RunEngineTick is called with a frame's delta. Registration appends under the shared
 * mutex with increasing ids. Each tick copies the list under that lock, increments the tick
 * number, then calls each enabled callback with the lock released, so a callback may register
 * others without deadlock. An exception from a callback is logged at level 4 and swallowed.
 * FailNextEngineTickRegistrations makes the next registrations return 0 instead of adding
 * anything.
 */
#include "Internal.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/Text.hpp>

#include <atomic>

namespace RC::StandIn
{
    using namespace RC::Unreal::Hook;

    namespace
    {
        struct TickCallback
        {
            uint64_t Id;
            EngineTickCallback Callback;
            FCallbackOptions Options;
        };

        struct TickState
        {
            std::mutex Mutex;
            std::vector<std::shared_ptr<TickCallback>> Callbacks;
            uint64_t NextId = 1;
            uint64_t TickNumber = 0;
            // Number of upcoming registrations that will be refused. Each refused registration
            // consumes one.
            std::atomic<int> FailuresPending{0};
        };

        TickState& Ticks()
        {
            // Allocated once and never freed, so the state stays usable for as long as the process
            // runs.
            static auto* state = new TickState();
            return *state;
        }

        void ReportEscape(const TickCallback& callback, std::string_view what)
        {
            Output::send(4, STR("[Platform] Engine tick callback {} of {} threw: {}"), callback.Options.HookName,
                         callback.Options.OwnerModName, FromUtf8(what));
        }
    } // namespace

    void RunEngineTick(float deltaSeconds)
    {
        auto& state = Ticks();
        std::vector<std::shared_ptr<TickCallback>> callbacks;
        uint64_t tick = 0;
        {
            std::lock_guard lock(state.Mutex);
            // Copying the shared pointers keeps each entry alive even if a run-once removal drops
            // it from the shared list during the loop.
            callbacks = state.Callbacks;
            tick = ++state.TickNumber;
        }
        for (const auto& callback : callbacks)
        {
            if (!callback->Options.bEnabled)
            {
                continue;
            }
            // Built fresh for each callback and carries the tick number, which is 1 on the first
            // tick.
            TCallbackIterationData data{tick};
            try
            {
                callback->Callback(data, nullptr, deltaSeconds, false);
            }
            catch (const std::exception& error)
            {
                ReportEscape(*callback, error.what());
            }
            catch (...)
            {
                ReportEscape(*callback, "an exception of unknown type");
            }
            // A run-once entry is erased after its single call, even if it threw. A disabled
            // run-once entry was skipped above, so it stays registered.
            if (callback->Options.bRunOnce)
            {
                std::lock_guard lock(state.Mutex);
                std::erase(state.Callbacks, callback);
            }
        }
    }

    size_t EngineTickCallbackCount()
    {
        auto& state = Ticks();
        std::lock_guard lock(state.Mutex);
        return state.Callbacks.size();
    }

    std::vector<FCallbackOptions> EngineTickCallbackOptions()
    {
        auto& state = Ticks();
        std::lock_guard lock(state.Mutex);
        std::vector<FCallbackOptions> options;
        for (const auto& callback : state.Callbacks)
        {
            options.push_back(callback->Options);
        }
        return options;
    }

    void FailNextEngineTickRegistrations(int count) { Ticks().FailuresPending.store(count); }
} // namespace RC::StandIn

namespace RC::Unreal::Hook
{
    uint64_t RegisterEngineTickPreCallback(EngineTickCallback callback, FCallbackOptions options)
    {
        auto& state = RC::StandIn::Ticks();
        // Takes one pending failure atomically. compare_exchange_weak reloads pending when it
        // fails, so the loop ends on zero or on a successful decrement. With 2 pending, the next
        // two calls return 0 and the third registers.
        for (int pending = state.FailuresPending.load(); pending > 0;)
        {
            if (state.FailuresPending.compare_exchange_weak(pending, pending - 1))
            {
                return 0;
            }
        }
        // An empty callable is refused with 0. Ids start at 1, so 0 never names a real
        // registration.
        if (!callback)
        {
            return 0;
        }
        std::lock_guard lock(state.Mutex);
        const uint64_t id = state.NextId++;
        state.Callbacks.push_back(std::make_shared<RC::StandIn::TickCallback>(
            RC::StandIn::TickCallback{id, std::move(callback), std::move(options)}));
        return id;
    }
} // namespace RC::Unreal::Hook
