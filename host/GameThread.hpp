#pragma once

#include "game/ScenarioPlayer.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace host
{
    // The game thread: ticks the engine at a fixed rate, running the tick callbacks, and plays
    // the scenario's calls between ticks, so that hooks and ticks share one thread as they do
    // in the game.
    class GameThread
    {
    public:
        // The player may be null: the engine only ticks.
        GameThread(int tickHz, ScenarioPlayer* player) : TickHz(tickHz), Player(player) {}
        ~GameThread() { Stop(); }
        GameThread(const GameThread&) = delete;
        GameThread& operator=(const GameThread&) = delete;

        void Start();
        // Ends the thread after the tick or call it is running, and waits for it.
        void Stop();
        // While the answered lock is held, the thread runs no tick and no call: it waits
        // before the next one. Taken after the tick or call that is running.
        [[nodiscard]] std::unique_lock<std::mutex> Hold() { return std::unique_lock(Turn); }

    private:
        void Run();

        const int TickHz;
        ScenarioPlayer* const Player;
        std::mutex Mutex;
        std::condition_variable Wake;
        // Held for each tick and each call.
        std::mutex Turn;
        bool Stopping = false;
        std::thread Thread;
    };
} // namespace host
