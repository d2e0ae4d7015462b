#pragma once

#include <RC/StandIn/Builder.hpp>
#include <RC/Unreal.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace fixture
{
    inline constexpr RC::CharType GamePackage[] = STR("/Script/Cindervale");

    struct FunctionSpec
    {
        RC::StringType name;
        std::vector<RC::StandIn::Member> params = {};
    };

    // The game's player controller class at its real path, with the member "PlayerState",
    // and a player-state class with "CharacterGuid".
    struct PlayerControllerFixture
    {
        RC::Unreal::UClass* playerStateClass;
        RC::Unreal::UClass* controllerClass;

        // A controller whose player state has the GUID; without a GUID, one with no player state.
        RC::Unreal::UObject* NewController(std::optional<RC::StandIn::GuidValue> guid) const;
        RC::Unreal::UFunction* Function(RC::StringViewType name) const;
    };

    PlayerControllerFixture BuildPlayerController(const std::vector<FunctionSpec>& functions);

    // The game's 23 hooked function names in the order in which the mod registers them.
    const std::vector<RC::StringType>& HookedFunctionNames();
    RC::StringType HookedFunctionPath(RC::StringViewType name);
} // namespace fixture
