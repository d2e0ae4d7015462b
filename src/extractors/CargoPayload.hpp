#pragma once

#include <RC/Unreal/UObject.hpp>

#include <boost/json/object.hpp>

#include <optional>

// The two JSON forms of a cargo game object: the full cargo object of arrivals, loads and
// despawns, and the reduced pickup form with its two owner fields.

enum class CargoReading
{
    Complete,
    PaymentUnreadable,
    MemberMissing,
};

struct FullCargo
{
    CargoReading reading;
    boost::json::object cargo; // the eight keys, only when Complete
};

// All eight keys or nothing; a cargo whose payment cannot be read reports that first, even
// when another member is missing too.
FullCargo CargoToJson(RC::Unreal::UObject& cargo);

// "Net_CargoKey" and whatever else can be read; nothing when the cargo key is missing.
std::optional<boost::json::object> PickupCargoToJson(RC::Unreal::UObject& cargo);
