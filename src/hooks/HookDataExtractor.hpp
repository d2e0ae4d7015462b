#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

#include <functional>

// Reads one hooked call and adds its payload to the event's "data" object, which already
// holds "CharacterGuid". False drops the event. May be empty: the event then carries only
// the GUID.
using HookDataExtractor = std::function<bool(RC::Unreal::UnrealScriptFunctionCallableContext&, boost::json::object&)>;
