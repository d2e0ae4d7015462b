#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerAddEvent: "Event", the race-event object of the call's event.
bool ExtractAddEvent(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerChangeEventState (after the game function): "EventState" when the function has it,
// then "Event" of the game's event with the call's "EventGuid", when there is one.
bool ExtractChangeEventState(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerPassedRaceSection: "EventGuid", then "SectionIndex", "TotalTimeSeconds" and
// "LaptimeSeconds" as the function has them.
bool ExtractPassedRaceSection(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerRemoveEvent, ServerJoinEvent and ServerLeaveEvent: "EventGuid".
bool ExtractEventGuid(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
