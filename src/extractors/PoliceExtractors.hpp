#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerArrivedAtPolicePatrolPoint: "PatrolPointId".
bool ExtractArrivedAtPolicePatrolPoint(RC::Unreal::UnrealScriptFunctionCallableContext& context,
                                       boost::json::object& data);
// ServerSelectPolicePullOverPenaltyResponse: "bWarningOnly", then "SuspectCharacter" when
// the call names a suspect.
bool ExtractSelectPolicePullOverPenaltyResponse(RC::Unreal::UnrealScriptFunctionCallableContext& context,
                                                boost::json::object& data);
