/*
 * Reads the target location of three server calls (teleporting a character, teleporting a vehicle
 * and respawning a character) into the event payload. Every extractor goes through one shared
 * helper that requires the "AbsoluteLocation" parameter and writes it as rounded integers. The
 * character teleport then reuses the function that the helper found to add two optional flags.
 */
#include "extractors/LocationExtractors.hpp"

#include "extractors/GameDataReading.hpp"

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // Writes the call's target location; answers the executing function, or null when the
    // event is to be dropped.
    UFunction* WriteAbsoluteLocation(const FFrame& frame, boost::json::object& data, const RC::CharType* notFoundLine)
    {
        // Only a missing parameter is logged, using the caller's line. A missing function or
        // parameter block fails silently because the other texts stay null.
        const auto location = RequiredParameter(frame, STR("AbsoluteLocation"), Lookup::Own, {.noParameter = notFoundLine});
        if (!location)
        {
            return nullptr;
        }
        data.insert_or_assign("AbsoluteLocation", LocationToJson(location->value));
        // The function is handed back so the caller can look up further parameters without finding
        // the executing function again.
        return location->function;
    }
} // namespace

bool ExtractTeleportCharacter(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const FFrame& frame = context.TheStack;
    UFunction* function =
        WriteAbsoluteLocation(frame, data, STR("ServerTeleportCharacter: AbsoluteLocation property not found\n"));
    if (!function)
    {
        return false;
    }
    // Each flag is written only when the function has it and the frame has a parameter block. Its
    // absence never drops the event.
    WriteIfFound(data, "bCharge", OptionalParameter(frame, *function, STR("bCharge"), Lookup::Own), ReadBool);
    WriteIfFound(data, "bIsRespawn", OptionalParameter(frame, *function, STR("bIsRespawn"), Lookup::Own), ReadBool);
    return true;
}

bool ExtractTeleportVehicle(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    return WriteAbsoluteLocation(context.TheStack, data,
                                 STR("ServerTeleportVehicle: AbsoluteLocation property not found\n")) != nullptr;
}

bool ExtractRespawnCharacter(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    return WriteAbsoluteLocation(context.TheStack, data,
                                 STR("ServerRespawnCharacter: AbsoluteLocation property not found\n")) != nullptr;
}
