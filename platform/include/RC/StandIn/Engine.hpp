#pragma once

// Control of the simulated engine by its owner (the host or a test).

#include <RC/Platform.hpp>
#include <RC/String.hpp>
#include <RC/Unreal/Hook.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace RC::StandIn
{
    // Runs every registered engine-tick callback once, on the calling thread, which plays
    // the game thread. An exception that escapes a callback is caught and logged.
    RC_API void RunEngineTick(float deltaSeconds = 1.0f / 60.0f);
    RC_API size_t EngineTickCallbackCount();
    // The options given with each registered engine-tick callback, in registration order.
    RC_API std::vector<Unreal::Hook::FCallbackOptions> EngineTickCallbackOptions();
    // The next `count` engine-tick registrations fail (answer 0).
    RC_API void FailNextEngineTickRegistrations(int count);

    // The next `count` calls of FMemory::Realloc fail (answer null).
    RC_API void FailNextReallocs(int count);
    RC_API uint64_t ReallocCallCount();

    // The number of pre and post callbacks hooked on a function path.
    RC_API std::pair<size_t, size_t> HookCount(StringViewType functionPath);
    // Custom-data pointers given with the callbacks hooked on a path, in registration order.
    RC_API std::vector<void*> HookCustomData(StringViewType functionPath);
} // namespace RC::StandIn
