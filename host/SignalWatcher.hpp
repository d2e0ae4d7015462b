#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace host
{
    // The signals that stop the host or restart Lua, taken on a thread of their own, so that
    // they are seen whatever the other threads are doing, also while they are stuck in Lua.
    // SIGHUP asks for a Lua restart; the first SIGINT or SIGTERM asks for the stop; another
    // one once the stop is under way ends the process at once with exit code 1. A stop still
    // under way after HeldUpStopNotice says once that Lua holds it up and how to cut it short.
    class SignalWatcher
    {
    public:
        enum class Request
        {
            Restart,
            Stop,
        };

        // Long enough that a stop that only waits for the running tick or call never says it.
        static constexpr std::chrono::seconds HeldUpStopNotice{2};

        // Blocks the three signals in the calling thread. Called before any other thread
        // exists, so that every thread inherits the mask and only the watcher takes them.
        static void BlockSignals();

        // Starts the watching thread, which runs until the process ends.
        SignalWatcher();

        // Waits for a restart or the stop. When the deadline passes first, that is the stop.
        // Once the stop is under way, every call answers it at once.
        Request Wait(std::optional<std::chrono::steady_clock::time_point> deadline);

        // Tells that the stop has done its waiting, so that no notice of a held-up stop follows.
        void StopDone();

    private:
        struct Shared;
        std::shared_ptr<Shared> State;
    };
} // namespace host
