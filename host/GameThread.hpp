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

    private:
        void Run();

        const int TickHz;
        ScenarioPlayer* const Player;
        std::mutex Mutex;
        std::condition_variable Wake;
        bool Stopping = false;
        std::thread Thread;
    };
} // namespace host
