#pragma once

#include <RC/Unreal/FFrame.hpp>

#include <boost/json/object.hpp>

// ServerSignContract (after the game function): "Contract", then "ContractGuid" of the
// first contract in progress of the player's companies that matches it.
bool ExtractSignContract(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
// ServerContractCargoDelivered: "ContractGuid" from the call.
bool ExtractContractCargoDelivered(RC::Unreal::UnrealScriptFunctionCallableContext& context, boost::json::object& data);
