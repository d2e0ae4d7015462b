#pragma once

#include <RC/Unreal.hpp>

namespace host
{
    // The game's reflection data: the classes and structures whose members the mod reads,
    // with the names and kinds the game gives them. Built once, before any object exists.
    struct GameModel
    {
        RC::Unreal::UClass* PlayerState;
        RC::Unreal::UClass* PlayerController;
        RC::Unreal::UClass* Character;
        RC::Unreal::UClass* Cargo;
        RC::Unreal::UClass* Vehicle;
        RC::Unreal::UClass* PassengerComponent;
        RC::Unreal::UClass* TowRequestComponent;
        RC::Unreal::UClass* EventSystem;
        RC::Unreal::UClass* GameState;
        RC::Unreal::UClass* Police;

        // The class of the object that holds objects of this class, or null when they stand alone.
        RC::Unreal::UClass* OuterClassOf(const RC::Unreal::UClass* cls) const;
    };

    // Declares every type; the engine version must be set before, since it fixes the vector layout.
    GameModel BuildGameModel();
} // namespace host
