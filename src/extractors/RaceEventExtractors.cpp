/*
 * Turns race event calls into payload keys: an added event, an event state change, a passed race
 * section, and calls that carry only an event GUID. Each extractor requires a parameter found in
 * the super function chain and fails silently when it is missing. Events are written by
 * EventStructToJson from their structure type. For a state change, the event is looked up by GUID
 * text in the game state's event list, so the payload carries the event as it stands at the time
 * of the call.
 */
#include "extractors/RaceEventExtractors.hpp"

#include "extractors/GameDataReading.hpp"
#include "extractors/RaceEventObject.hpp"

#include <RC/Unreal/UObjectGlobals.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // The race-event object of the game's event with that GUID, searched in the game
    // state's event list first to last.
    std::optional<boost::json::object> FindGameEvent(const std::string& eventGuid)
    {
        // Without a game state object of that class name there is no event list to search.
        UObject* gameState = UObjectGlobals::FindFirstOf(STR("ACindervaleGameState"));
        if (!gameState)
        {
            return std::nullopt;
        }
        const Member eventSystemRef = MemberByProperty(*gameState, STR("Net_EventSystem"));
        UObject* eventSystem = eventSystemRef ? ReadObject(eventSystemRef.value) : nullptr;
        if (!eventSystem)
        {
            return std::nullopt;
        }
        const auto events = EngineArray::At(MemberByProperty(*eventSystem, STR("Net_Events")));
        // Without a structure element type no "EventGuid" could be read, so the search gives up.
        if (!events || !events->ElementType())
        {
            return std::nullopt;
        }
        for (int32_t index = 0; index < events->Num(); ++index)
        {
            const StructValue event = events->StructElement(index);
            const Member guid = event[STR("EventGuid")];
            // Events are compared by GUID text, the same form in which ReadGuid returns the call's
            // parameter. The first match wins.
            if (guid && ReadGuid(guid.value) == eventGuid)
            {
                boost::json::object json;
                EventStructToJson(event.data, event.type, json);
                return json;
            }
        }
        return std::nullopt;
    }
} // namespace

bool ExtractAddEvent(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const auto event = RequiredParameter(context.TheStack, STR("Event"), Lookup::InChain);
    // The event must be a structure of a known type; otherwise the event is dropped.
    const UScriptStruct* type = event ? StructTypeOf(event->property) : nullptr;
    if (!type)
    {
        return false;
    }
    boost::json::object json;
    EventStructToJson(event->value, type, json);
    data.insert_or_assign("Event", std::move(json));
    return true;
}

bool ExtractChangeEventState(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const FFrame& frame = context.TheStack;
    const auto eventGuid = RequiredParameter(frame, STR("EventGuid"), Lookup::InChain);
    if (!eventGuid)
    {
        return false;
    }
    const std::string guidText = ReadGuid(eventGuid->value);
    // The state is written from the call's own parameter even when no game event matches the GUID.
    WriteIfFound(data, "EventState", OptionalParameter(frame, *eventGuid->function, STR("EventState"), Lookup::InChain),
                 ReadByte);
    // An event missing from the list only leaves out "Event". The call is still reported, and this
    // payload has no "EventGuid" key.
    if (auto event = FindGameEvent(guidText))
    {
        data.insert_or_assign("Event", std::move(*event));
    }
    return true;
}

bool ExtractPassedRaceSection(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const FFrame& frame = context.TheStack;
    const auto eventGuid = RequiredParameter(frame, STR("EventGuid"), Lookup::InChain);
    if (!eventGuid)
    {
        return false;
    }
    const UFunction& function = *eventGuid->function;
    data.insert_or_assign("EventGuid", ReadGuid(eventGuid->value));
    WriteIfFound(data, "SectionIndex", OptionalParameter(frame, function, STR("SectionIndex"), Lookup::InChain),
                 ReadInt32);
    // Times are floats. An infinite or not-a-number time becomes JSON null rather than dropping
    // the key.
    WriteIfFound(data, "TotalTimeSeconds", OptionalParameter(frame, function, STR("TotalTimeSeconds"), Lookup::InChain),
                 FloatToJson);
    WriteIfFound(data, "LaptimeSeconds", OptionalParameter(frame, function, STR("LaptimeSeconds"), Lookup::InChain),
                 FloatToJson);
    return true;
}

bool ExtractEventGuid(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const auto eventGuid = RequiredParameter(context.TheStack, STR("EventGuid"), Lookup::InChain);
    if (!eventGuid)
    {
        return false;
    }
    // The GUID text is the entire payload for the calls this extractor serves.
    data.insert_or_assign("EventGuid", ReadGuid(eventGuid->value));
    return true;
}
