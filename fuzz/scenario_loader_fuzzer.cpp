// The host's scenario loader on any bytes: a scenario, or a ScenarioError with a message.
// Any other exception leaves the target and libFuzzer reports it, as a crash would be.

#include "game/GameModel.hpp"
#include "game/Scenario.hpp"
#include "support/FuzzCheck.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declared once: the engine's classes are process-wide. Objects that scenarios create live
    // until the process ends, as in the engine.
    static const host::GameModel game = host::BuildGameModel();
    try
    {
        const auto scenario = host::LoadScenario(game, std::string_view(reinterpret_cast<const char*>(data), size));
        FUZZ_CHECK(scenario.GameState && scenario.Police, "a loaded scenario lacks the game state or the police");
        const bool waits = std::any_of(scenario.Steps.begin(), scenario.Steps.end(),
                                       [](const host::ScenarioStep& step) { return step.Wait.count() > 0; });
        FUZZ_CHECK(!scenario.Repeat || scenario.Steps.empty() || waits,
                   "a repeating scenario without a wait would never let the game tick");
        for (const auto& step : scenario.Steps)
        {
            FUZZ_CHECK(step.Controller && step.Function && step.Params, "a step without its call");
        }
    }
    catch (const host::ScenarioError& error)
    {
        FUZZ_CHECK(*error.what() != '\0', "a ScenarioError without a message");
    }
    return 0;
}
