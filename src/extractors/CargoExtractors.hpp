#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerCargoArrived: "Cargos", one full cargo object per readable cargo.
bool ExtractCargoArrived(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerLoadCargo (after the game function): "bReposition" when the function has it, "Cargo".
bool ExtractLoadCargo(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerPickupCargo: "Cargo" as the pickup cargo object.
bool ExtractPickupCargo(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerDespawnCargo: "Cargo".
bool ExtractDespawnCargo(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
