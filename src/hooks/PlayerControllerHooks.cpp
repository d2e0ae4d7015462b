/*
 * Registers every hook on the player-controller functions from one constant table. Each entry
 * names the game function, which also becomes the event name. It also says whether the event is
 * built before or after the function runs, and gives the extractor for its payload.
 * RegisterPlayerControllerHooks walks the table in order and hands each entry to HookManager, so
 * registrations, and later unregistrations, follow table order.
 */
#include "hooks/PlayerControllerHooks.hpp"

#include "extractors/CargoExtractors.hpp"
#include "extractors/ContractExtractors.hpp"
#include "extractors/EnterVehicleExtractor.hpp"
#include "extractors/LocationExtractors.hpp"
#include "extractors/PassengerTowRequestExtractors.hpp"
#include "extractors/PoliceExtractors.hpp"
#include "extractors/RaceEventExtractors.hpp"
#include "hooks/HookManager.hpp"
#include "util/TextConversion.hpp"

namespace
{
    // Pre entries go to RegisterPlayerEventHook and Post entries to RegisterPlayerEventPostHook.
    enum class HookKind
    {
        Pre,
        Post,
    };

    using ExtractorFunction = bool (*)(RC::Unreal::UnrealScriptFunctionCallableContext&, boost::json::object&);

    struct HookDefinition
    {
        const char* functionName; // also the event name
        HookKind kind;
        ExtractorFunction extractor; // null: the event carries only "CharacterGuid"
    };

    constexpr const char* PlayerControllerClassPath = "/Script/Cindervale.CindervalePlayerController";

    // Only three entries are Post: ServerLoadCargo, ServerSignContract and ServerChangeEventState.
    // Their extractors read the call after the game function has run. Three entries have no
    // extractor and queue only the GUID.
    constexpr HookDefinition PlayerControllerHookSet[] = {
        {"ServerCargoArrived", HookKind::Pre, ExtractCargoArrived},
        {"ServerLoadCargo", HookKind::Post, ExtractLoadCargo},
        {"ServerPickupCargo", HookKind::Pre, ExtractPickupCargo},
        {"ServerDespawnCargo", HookKind::Pre, ExtractDespawnCargo},
        {"ServerResetVehicleAt", HookKind::Pre, nullptr},
        {"ServerTeleportCharacter", HookKind::Pre, ExtractTeleportCharacter},
        {"ServerTeleportVehicle", HookKind::Pre, ExtractTeleportVehicle},
        {"ServerRespawnCharacter", HookKind::Pre, ExtractRespawnCharacter},
        {"ServerSignContract", HookKind::Post, ExtractSignContract},
        {"ServerContractCargoDelivered", HookKind::Pre, ExtractContractCargoDelivered},
        {"ServerPassengerArrived", HookKind::Pre, ExtractPassengerArrived},
        {"ServerTowRequestArrived", HookKind::Pre, ExtractTowRequestArrived},
        {"ServerArrivedAtPolicePatrolPoint", HookKind::Pre, ExtractArrivedAtPolicePatrolPoint},
        {"ServerSelectPolicePullOverPenaltyResponse", HookKind::Pre, ExtractSelectPolicePullOverPenaltyResponse},
        {"ServerAddPolicePlayer", HookKind::Pre, nullptr},
        {"ServerRemovePolicePlayer", HookKind::Pre, nullptr},
        {"ServerEnterVehicle", HookKind::Pre, ExtractEnterVehicle},
        {"ServerAddEvent", HookKind::Pre, ExtractAddEvent},
        {"ServerChangeEventState", HookKind::Post, ExtractChangeEventState},
        {"ServerPassedRaceSection", HookKind::Pre, ExtractPassedRaceSection},
        {"ServerRemoveEvent", HookKind::Pre, ExtractEventGuid},
        {"ServerJoinEvent", HookKind::Pre, ExtractEventGuid},
        {"ServerLeaveEvent", HookKind::Pre, ExtractEventGuid},
    };
} // namespace

void RegisterPlayerControllerHooks()
{
    for (const auto& hook : PlayerControllerHookSet)
    {
        // The full path is PlayerControllerClassPath, a colon and the function name, converted
        // from UTF-8 to the platform's wide string type.
        const RC::StringType functionPath = Utf8ToWide(std::string(PlayerControllerClassPath) + ":" + hook.functionName);
        HookDataExtractor extractor;
        // A null entry leaves the std::function empty, which RunEventCallback treats as having no
        // payload to add.
        if (hook.extractor)
        {
            extractor = hook.extractor;
        }
        if (hook.kind == HookKind::Pre)
        {
            // The same function name is the hook name carried in every event this hook queues.
            HookManager::RegisterPlayerEventHook(functionPath, hook.functionName, std::move(extractor));
        }
        else
        {
            HookManager::RegisterPlayerEventPostHook(functionPath, hook.functionName, std::move(extractor));
        }
    }
}
