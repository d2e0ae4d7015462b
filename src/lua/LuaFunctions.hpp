#pragma once

#include <RC/LuaMadeSimple.hpp>

// The functions the mod offers to the platform's Lua scripts. Each pushes one result. Too few
// arguments raise a Lua error; an argument where an object is expected that is not the
// platform's object value raises one too, and so does text that cannot be converted.

// ExportStructAsText(object, propertyName) -> the engine's text form of that property's value,
// or "" for a null object or an unknown name.
int ExportStructAsText(const RC::LuaMadeSimple::Lua& lua);

// EnqueueWebhookEvent(eventName, dataTable) -> true once {"hook", "timestamp", "data"} is in the
// event queue; false when the data is not a table or converts to a JSON array.
int EnqueueWebhookEvent(const RC::LuaMadeSimple::Lua& lua);

// AddPoliceSuspect(policeObject, characterObject) -> true once a suspect for the character is
// appended to the police object's "Net_Suspects"; false, with the array untouched, when the
// objects or their reflection data do not fit.
int AddPoliceSuspect(const RC::LuaMadeSimple::Lua& lua);

// IsUObjectSafe(object) -> false for a null object and for one being destroyed or unreachable.
int IsUObjectSafe(const RC::LuaMadeSimple::Lua& lua);

// Registers the four under their own names, in the order above.
void RegisterLuaFunctions(const RC::LuaMadeSimple::Lua& lua);
