#pragma once

#include "game/GameModel.hpp"

#include <RC/StandIn/Builder.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host
{
    // A scenario that does not fit the game: where in the file ("steps[2].params.Cargo",
    // "line 3, column 7"; empty for the whole document) and what is wrong there.
    class ScenarioError : public std::runtime_error
    {
    public:
        ScenarioError(std::string place, const std::string& problem)
            : std::runtime_error(place.empty() ? problem : place + ": " + problem), Place(std::move(place))
        {
        }
        std::string Place;
    };

    struct Player
    {
        std::string Name;
        RC::Unreal::UObject* Controller;
        RC::Unreal::UObject* PlayerState; // null for a player without a GUID
        RC::Unreal::UObject* Character;
    };

    // One game call, built once and played again on every repeat.
    struct ScenarioStep
    {
        std::chrono::milliseconds Wait;
        RC::Unreal::UObject* Controller;
        RC::Unreal::UFunction* Function;
        std::unique_ptr<RC::StandIn::ParamBlock> Params;
    };

    struct Scenario
    {
        RC::Unreal::UObject* GameState = nullptr;
        RC::Unreal::UObject* Police = nullptr;
        std::vector<Player> Players;
        bool Repeat = false;
        std::vector<ScenarioStep> Steps;
    };

    // Creates the scenario's game objects and prepares its calls; "{}" gives the game's
    // objects alone. Throws ScenarioError for text that is no JSON or does not fit the game.
    Scenario LoadScenario(const GameModel& game, std::string_view json);
} // namespace host
