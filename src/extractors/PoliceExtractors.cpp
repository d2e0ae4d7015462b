/*
 * Turns two police calls, arriving at a patrol point and choosing a pull-over penalty, into
 * payload keys. Each extractor requires one parameter and logs a separate line for each way it can
 * be missing. The penalty response then, when the call names a suspect, describes that suspect
 * character. The description holds its resident key and flags and, through the suspect's own
 * player state member, its character GUID and account nickname.
 */
#include "extractors/PoliceExtractors.hpp"

#include "extractors/GameDataReading.hpp"

#include <RC/Output.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // Builds the suspect object key by key and leaves out each key whose member or object is
    // missing. The result is an empty object when nothing is found.
    boost::json::object SuspectToJson(UObject& suspect)
    {
        boost::json::object json;
        WriteIfFound(json, "Net_ResidentKey", MemberByAddress(suspect, STR("Net_ResidentKey")), ReadName);
        // The suspect's player state hangs off its own member, not off "PlayerState".
        if (const Member playerStateRef = MemberByProperty(suspect, STR("Net_CVPlayerState")))
        {
            // A null player state reference leaves out both the GUID and the nickname.
            if (UObject* playerState = ReadObject(playerStateRef.value))
            {
                if (auto guid = CharacterGuidOf(playerState))
                {
                    json.insert_or_assign("CharacterGuid", std::move(*guid));
                }
                // The nickname is written only when the engine string's character pointer is set.
                WriteIfFound(json, "AccountNickname", MemberByAddress(*playerState, STR("Net_AccountNickname")),
                             ReadString);
            }
        }
        // The flags are zero-extended, so they never come out negative.
        WriteIfFound(json, "Net_CharacterFlags", MemberByAddress(suspect, STR("Net_CharacterFlags")), ReadUInt32);
        return json;
    }
} // namespace

bool ExtractArrivedAtPolicePatrolPoint(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    RC::Output::send(2, STR("ServerArrivedAtPolicePatrolPoint: starting extraction\n"));
    const auto parameter =
        RequiredParameter(context.TheStack, STR("PatrolPointId"), Lookup::Own,
                          {.noFunction = STR("ServerArrivedAtPolicePatrolPoint: FunctionBeingExecuted is null\n"),
                           .noParameter = STR("ServerArrivedAtPolicePatrolPoint: PatrolPointId property not found\n"),
                           .noParameterBlock = STR("ServerArrivedAtPolicePatrolPoint: PatrolPointId value ptr is null\n")});
    if (!parameter)
    {
        return false;
    }
    // The 32-bit id is sign-extended to 64 bits before it is logged and written.
    const int64_t patrolPointId = ReadInt32(parameter->value);
    RC::Output::send(2, STR("ServerArrivedAtPolicePatrolPoint: PatrolPointId={}\n"), patrolPointId);
    data.insert_or_assign("PatrolPointId", patrolPointId);
    return true;
}

bool ExtractSelectPolicePullOverPenaltyResponse(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const FFrame& frame = context.TheStack;
    RC::Output::send(2, STR("ServerSelectPolicePullOverPenaltyResponse: starting extraction\n"));
    const auto parameter = RequiredParameter(
        frame, STR("bWarningOnly"), Lookup::Own,
        {.noFunction = STR("ServerSelectPolicePullOverPenaltyResponse: FunctionBeingExecuted is null\n"),
         .noParameter = STR("ServerSelectPolicePullOverPenaltyResponse: bWarningOnly property not found\n"),
         .noParameterBlock = STR("ServerSelectPolicePullOverPenaltyResponse: bWarningOnly value ptr is null\n")});
    if (!parameter)
    {
        return false;
    }
    // The raw byte is logged as read, but the payload gets a boolean that is true for any nonzero
    // byte.
    const uint64_t warningOnly = ReadByte(parameter->value);
    RC::Output::send(2, STR("ServerSelectPolicePullOverPenaltyResponse: bWarningOnly={}\n"), warningOnly);
    data.insert_or_assign("bWarningOnly", warningOnly != 0);

    // The suspect lookup reuses the function that the required parameter already found. A missing
    // suspect parameter, parameter block or object reference only leaves the key out.
    const void* suspectPlace = OptionalParameter(frame, *parameter->function, STR("SuspectCharacter"), Lookup::Own);
    if (UObject* suspect = suspectPlace ? ReadObject(suspectPlace) : nullptr)
    {
        data.insert_or_assign("SuspectCharacter", SuspectToJson(*suspect));
    }
    return true;
}
