/*
 * Builds the two JSON forms of a cargo object: a full form that needs every member and a pickup
 * form that keeps whatever can be read. Members are located by name on the cargo through the
 * reading helpers. The payment is a money struct whose BaseValue becomes a plain integer.
 */
#include "extractors/CargoPayload.hpp"

#include "extractors/GameDataReading.hpp"

using namespace reading;

namespace
{
    // Located as a property so that its struct type is known; ReadMoney then reads BaseValue, and
    // gives nothing when either the member or BaseValue is absent.
    std::optional<int64_t> CargoPayment(RC::Unreal::UObject& cargo)
    {
        return ReadMoney(StructValue::Of(MemberByProperty(cargo, STR("Net_Payment"))));
    }
} // namespace

FullCargo CargoToJson(RC::Unreal::UObject& cargo)
{
    // All seven addresses are looked up first, so the payment check can take precedence whichever
    // of them are absent.
    const void* cargoKey = MemberByAddress(cargo, STR("Net_CargoKey"));
    const void* damage = MemberByAddress(cargo, STR("Net_Damage"));
    const void* weight = MemberByAddress(cargo, STR("Net_Weight"));
    const void* timeLeft = MemberByAddress(cargo, STR("Net_TimeLeftSeconds"));
    const void* deliveryId = MemberByAddress(cargo, STR("Net_DeliveryId"));
    const void* destination = MemberByAddress(cargo, STR("Net_DestinationLocation"));
    const void* sender = MemberByAddress(cargo, STR("Net_SenderAbsoluteLocation"));

    const std::optional<int64_t> payment = CargoPayment(cargo);
    if (!payment)
    {
        return {CargoReading::PaymentUnreadable, {}};
    }
    if (!cargoKey || !damage || !weight || !timeLeft || !deliveryId || !destination || !sender)
    {
        return {CargoReading::MemberMissing, {}};
    }

    boost::json::object json;
    // Eight slots, one for each key inserted below.
    json.reserve(8);
    json.insert_or_assign("Net_CargoKey", ReadName(cargoKey));
    json.insert_or_assign("Net_DeliveryId", ReadInt32(deliveryId));
    // A bare integer here, not the {"BaseValue": n} object used for contracts.
    json.insert_or_assign("Net_Payment", *payment);
    json.insert_or_assign("Net_Damage", FloatToJson(damage));
    json.insert_or_assign("Net_Weight", FloatToJson(weight));
    json.insert_or_assign("Net_TimeLeftSeconds", FloatToJson(timeLeft));
    // Both locations go through LocationToJson, so they come out as whole numbers.
    json.insert_or_assign("Net_DestinationLocation", LocationToJson(destination));
    json.insert_or_assign("Net_SenderAbsoluteLocation", LocationToJson(sender));
    return {CargoReading::Complete, std::move(json)};
}

std::optional<boost::json::object> PickupCargoToJson(RC::Unreal::UObject& cargo)
{
    const void* cargoKey = MemberByAddress(cargo, STR("Net_CargoKey"));
    const void* damage = MemberByAddress(cargo, STR("Net_Damage"));
    const void* weight = MemberByAddress(cargo, STR("Net_Weight"));
    const void* timeLeft = MemberByAddress(cargo, STR("Net_TimeLeftSeconds"));
    const void* deliveryId = MemberByAddress(cargo, STR("Net_DeliveryId"));
    // Only the key is required; the other four addresses are written below just when found.
    if (!cargoKey)
    {
        return std::nullopt;
    }

    boost::json::object json;
    json.insert_or_assign("Net_CargoKey", ReadName(cargoKey));
    WriteIfFound(json, "Net_DeliveryId", deliveryId, ReadInt32);
    WriteIfFound(json, "Net_Damage", damage, FloatToJson);
    WriteIfFound(json, "Net_Weight", weight, FloatToJson);
    WriteIfFound(json, "Net_TimeLeftSeconds", timeLeft, FloatToJson);
    if (const std::optional<int64_t> payment = CargoPayment(cargo))
    {
        json.insert_or_assign("Net_Payment", *payment);
    }
    WriteIfFound(json, "Net_OwnerName", MemberByProperty(cargo, STR("Net_OwnerName")).value, ReadString);
    // The previous owner's GUID is added only when the controller pointer, its PlayerState and
    // that state's CharacterGuid can all be read.
    if (const Member lastMover = MemberByProperty(cargo, STR("Server_LastMovementOwnerPC")))
    {
        if (auto guid = PlayerGuidOf(ReadObject(lastMover.value)))
        {
            json.insert_or_assign("PreviousOwnerCharacterGuid", std::move(*guid));
        }
    }
    return json;
}
