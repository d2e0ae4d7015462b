#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerPassengerArrived: "Passenger", the passenger component's payment, job data and
// locations.
bool ExtractPassengerArrived(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerTowRequestArrived: "TowRequest", the tow-request component's payment and locations
// and the body damage of the vehicle that holds it.
bool ExtractTowRequestArrived(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
