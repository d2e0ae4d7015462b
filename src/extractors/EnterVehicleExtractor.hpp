#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerEnterVehicle: "SeatType", "SeatIndex" and "bSteal" as the call has them, then the
// "DriverCharacterGuid" of the first seated player.
bool ExtractEnterVehicle(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
