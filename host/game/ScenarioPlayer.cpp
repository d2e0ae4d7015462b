#include "game/ScenarioPlayer.hpp"

namespace host
{
    void ScenarioPlayer::Start(Clock::time_point start)
    {
        Next = 0;
        NextDue.reset();
        if (!Played.Steps.empty())
        {
            NextDue = start + Played.Steps.front().Wait;
        }
    }

    std::optional<ScenarioPlayer::Clock::time_point> ScenarioPlayer::PlayDue(Clock::time_point now)
    {
        // A repeating list always holds a wait above zero, so this loop ends within one pass.
        while (NextDue && *NextDue <= now)
        {
            const auto& step = Played.Steps[Next];
            RC::StandIn::ProcessEvent(step.Controller, step.Function, step.Params->Data());
            if (++Next == Played.Steps.size())
            {
                if (!Played.Repeat)
                {
                    NextDue.reset();
                    break;
                }
                Next = 0;
            }
            NextDue = now + Played.Steps[Next].Wait;
        }
        return NextDue;
    }
} // namespace host
