/*
 * Builds, under GamePackage, a player-state class with a GUID and a nickname member, and a
 * controller class whose PlayerState member refers to it, with one function per spec.
 * NewController makes a controller and links a player state only when a GUID is given, and
 * Function looks names up on the controller class. The list of hooked names and the path helper
 * let tests address each hooked function by the same name and path used in registration.
 */
#include "support/GameFixture.hpp"

namespace fixture
{
    using namespace RC::StandIn;

    PlayerControllerFixture BuildPlayerController(const std::vector<FunctionSpec>& functions)
    {
        auto* playerState = ClassBuilder(GamePackage, STR("CindervalePlayerState"))
                                .Add(STR("CharacterGuid"), Type::Guid())
                                .Add(STR("Net_AccountNickname"), Type::String())
                                .Build();
        ClassBuilder controller(GamePackage, STR("CindervalePlayerController"));
        controller.Add(STR("PlayerState"), Type::Object(playerState));
        // Functions are added in spec order, each with its listed params, or with none when the
        // spec leaves them out.
        for (const auto& function : functions)
        {
            controller.Function(function.name, function.params);
        }
        return {playerState, controller.Build()};
    }

    RC::Unreal::UObject* PlayerControllerFixture::NewController(std::optional<GuidValue> guid) const
    {
        // Without a GUID no player-state object is made, and the controller's PlayerState member
        // stays as NewObject left it.
        auto* controller = NewObject(controllerClass);
        if (guid)
        {
            auto* state = NewObject(playerStateClass);
            ValueRef::Of(state)[STR("CharacterGuid")].Set(*guid);
            ValueRef::Of(controller)[STR("PlayerState")].Set(state);
        }
        return controller;
    }

    RC::Unreal::UFunction* PlayerControllerFixture::Function(RC::StringViewType name) const
    {
        return controllerClass->FindFunctionByName(name);
    }

    const std::vector<RC::StringType>& HookedFunctionNames()
    {
        static const std::vector<RC::StringType> names = {
            STR("ServerCargoArrived"),
            STR("ServerLoadCargo"),
            STR("ServerPickupCargo"),
            STR("ServerDespawnCargo"),
            STR("ServerResetVehicleAt"),
            STR("ServerTeleportCharacter"),
            STR("ServerTeleportVehicle"),
            STR("ServerRespawnCharacter"),
            STR("ServerSignContract"),
            STR("ServerContractCargoDelivered"),
            STR("ServerPassengerArrived"),
            STR("ServerTowRequestArrived"),
            STR("ServerArrivedAtPolicePatrolPoint"),
            STR("ServerSelectPolicePullOverPenaltyResponse"),
            STR("ServerAddPolicePlayer"),
            STR("ServerRemovePolicePlayer"),
            STR("ServerEnterVehicle"),
            STR("ServerAddEvent"),
            STR("ServerChangeEventState"),
            STR("ServerPassedRaceSection"),
            STR("ServerRemoveEvent"),
            STR("ServerJoinEvent"),
            STR("ServerLeaveEvent"),
        };
        return names;
    }

    RC::StringType HookedFunctionPath(RC::StringViewType name)
    {
        // Joins the package, then the controller class name after a '.', then the function name
        // after a ':', e.g. GamePackage + ".CindervalePlayerController:ServerLoadCargo".
        return RC::StringType(GamePackage) + STR(".CindervalePlayerController:") + RC::StringType(name);
    }
} // namespace fixture
