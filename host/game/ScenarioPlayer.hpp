#pragma once

#include "game/Scenario.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace host
{
    // Plays a scenario's calls in order on the calling thread (the game thread), each after
    // its wait, from the start again when the scenario repeats.
    class ScenarioPlayer
    {
    public:
        using Clock = std::chrono::steady_clock;

        explicit ScenarioPlayer(const Scenario& scenario) : Played(scenario) {}

        // The first step is due its wait after `start`.
        void Start(Clock::time_point start);
        // Plays every step due at `now`; answers when the next one is due, or nothing when the
        // scenario is over. A wait counts from the moment its previous step was played, so a
        // stalled game thread resumes the list instead of rushing through what it missed.
        std::optional<Clock::time_point> PlayDue(Clock::time_point now);

    private:
        const Scenario& Played;
        size_t Next = 0;
        std::optional<Clock::time_point> NextDue;
    };
} // namespace host
