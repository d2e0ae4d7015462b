#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerTeleportCharacter: "AbsoluteLocation", then "bCharge" and "bIsRespawn" when the
// function has them.
bool ExtractTeleportCharacter(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerTeleportVehicle: "AbsoluteLocation".
bool ExtractTeleportVehicle(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerRespawnCharacter: "AbsoluteLocation".
bool ExtractRespawnCharacter(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
