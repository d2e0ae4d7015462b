#pragma once

#include <RC/Unreal/UStruct.hpp>

#include <boost/json/object.hpp>

// Appends the race-event object of one value of the game's race-event structure to `out`:
// every key whose member the structure has, nested objects and arrays included; nothing is
// required and nothing is logged. A null type writes nothing.
void EventStructToJson(const void* value, const RC::Unreal::UScriptStruct* type, boost::json::object& out);
