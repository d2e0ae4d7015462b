/*
 * Turns the arrival of a passenger or a tow request into a nested payload object, read from the
 * component object the call passes. Both extractors find that parameter in the super function
 * chain, then look up the component's members by address and drop the event when core members are
 * missing. The tow request also takes the component's outer object as the vehicle. It adds that
 * vehicle's body damage, found by scanning the vehicle's part array for the body slot.
 */
#include "extractors/PassengerTowRequestExtractors.hpp"

#include "extractors/GameDataReading.hpp"

#include <RC/Output.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // The vehicle part slot whose damage is the body's.
    constexpr uint64_t BodySlot = 1;

    // The "Damage" of the vehicle's first body part; nothing without one.
    std::optional<boost::json::value> BodyDamage(UObject& vehicle)
    {
        // "Net_Parts" is reached through its property so that the element type is known. Without a
        // structure element type no part member could be found, so the search gives up.
        const auto parts = EngineArray::At(MemberByProperty(vehicle, STR("Net_Parts")));
        if (!parts || !parts->ElementType())
        {
            return std::nullopt;
        }
        // The first element whose "Slot" byte equals BodySlot decides the answer: its "Damage", or
        // nothing when it lacks one, even if a later part also has the body slot.
        for (int32_t index = 0; index < parts->Num(); ++index)
        {
            const StructValue part = parts->StructElement(index);
            const Member slot = part[STR("Slot")];
            if (!slot || ReadByte(slot.value) != BodySlot)
            {
                continue;
            }
            const Member damage = part[STR("Damage")];
            // A damage value that is infinite or not a number still yields a value, JSON null, so
            // the key is still written.
            return damage ? std::optional<boost::json::value>(FloatToJson(damage.value)) : std::nullopt;
        }
        return std::nullopt;
    }
} // namespace

bool ExtractPassengerArrived(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // Only a missing parameter is logged; a missing function or parameter block drops the event
    // silently.
    const auto parameter =
        RequiredParameter(context.TheStack, STR("PassengerComponent"), Lookup::InChain,
                          {.noParameter = STR("ServerPassengerArrived: PassengerComponent property not found\n")});
    if (!parameter)
    {
        return false;
    }
    // This line is logged before the reference is read, so it appears even when the component
    // turns out to be null.
    RC::Output::send(2, STR("Passenger found\n"));
    UObject* component = ReadObject(parameter->value);
    // A null component reference drops the event without a log line.
    if (!component)
    {
        return false;
    }

    // Every member is looked up before any is checked, so one test decides whether the event is
    // dropped. "Net_SearchAndRescueRadiusRatio" is left out of that test and is written only when
    // found.
    const void* payment = MemberByAddress(*component, STR("Net_Payment"));
    const void* passengerType = MemberByAddress(*component, STR("Net_PassengerType"));
    const void* start = MemberByAddress(*component, STR("Net_StartLocation"));
    const void* destination = MemberByAddress(*component, STR("Net_DestinationLocation"));
    const void* distance = MemberByAddress(*component, STR("Net_Distance"));
    const void* flags = MemberByAddress(*component, STR("Net_PassengerFlags"));
    const void* comfort = MemberByAddress(*component, STR("Net_LCComfortSatisfaction"));
    const void* timeLimitPoint = MemberByAddress(*component, STR("Net_TimeLimitPoint"));
    const void* timeLimit = MemberByAddress(*component, STR("Net_TimeLimitToDestination"));
    const void* timeLimitFromStart = MemberByAddress(*component, STR("Net_TimeLimitToDestinationFromStart"));
    const void* rescueRadius = MemberByAddress(*component, STR("Net_SearchAndRescueRadiusRatio"));
    if (!payment || !passengerType || !start || !destination || !distance || !flags || !comfort || !timeLimitPoint ||
        !timeLimit || !timeLimitFromStart)
    {
        RC::Output::send(2, STR("Missing information\n"));
        return false;
    }

    boost::json::object passenger;
    // Eleven is the largest number of keys the object can hold, reached when the optional rescue
    // radius is present.
    passenger.reserve(11);
    // The payment member's first 8 bytes, whatever structure holds them.
    passenger.insert_or_assign("Net_Payment", ReadInt64(payment));
    passenger.insert_or_assign("Net_PassengerType", ReadByte(passengerType));
    passenger.insert_or_assign("Net_Distance", FloatToJson(distance));
    // Flags and comfort are read as signed 32-bit values and sign-extended into the JSON integer.
    passenger.insert_or_assign("Net_PassengerFlags", ReadInt32(flags));
    passenger.insert_or_assign("Net_LCComfortSatisfaction", ReadInt32(comfort));
    passenger.insert_or_assign("Net_TimeLimitPoint", ReadInt32(timeLimitPoint));
    passenger.insert_or_assign("Net_TimeLimitToDestination", FloatToJson(timeLimit));
    passenger.insert_or_assign("Net_TimeLimitToDestinationFromStart", FloatToJson(timeLimitFromStart));
    WriteIfFound(passenger, "Net_SearchAndRescueRadiusRatio", rescueRadius, FloatToJson);
    // Locations become integers rounded half away from zero; for example, 12.5 becomes 13 and
    // -12.5 becomes -13.
    passenger.insert_or_assign("Net_DestinationLocation", LocationToJson(destination));
    passenger.insert_or_assign("Net_StartLocation", LocationToJson(start));
    // The passenger keys nest under "Passenger", replacing any value already stored under that
    // key.
    data.insert_or_assign("Passenger", std::move(passenger));
    return true;
}

bool ExtractTowRequestArrived(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // The steps that RequiredParameter bundles are spelled out here so that each one can log its
    // own line. Only a missing function fails without a line.
    UFunction* function = ExecutingFunction(context.TheStack);
    if (!function)
    {
        return false;
    }
    const FProperty* parameter = FindParameter(*function, STR("TowRequestComponent"), Lookup::InChain);
    if (!parameter)
    {
        RC::Output::send(3, STR("ServerTowRequestArrived: TowRequestComponent property not found on function\n"));
        return false;
    }
    RC::Output::send(2, STR("ServerTowRequestArrived: found TowRequestComponentProp\n"));
    // Null here means the frame has no parameter block.
    const void* place = ParameterValue(context.TheStack, *parameter);
    if (!place)
    {
        RC::Output::send(3, STR("ServerTowRequestArrived: TowRequestComponent container ptr is null\n"));
        return false;
    }
    UObject* component = ReadObject(place);
    if (!component)
    {
        RC::Output::send(3, STR("ServerTowRequestArrived: TowRequestComponent deref is null\n"));
        return false;
    }
    RC::Output::send(2, STR("ServerTowRequestArrived: got TowRequestComponent object\n"));

    const void* payment = MemberByAddress(*component, STR("Net_Payment"));
    const void* start = MemberByAddress(*component, STR("Net_StartLocation"));
    const void* destination = MemberByAddress(*component, STR("Net_DestinationAbsoluteLocation"));
    const void* flags = MemberByAddress(*component, STR("Net_TowRequestFlags"));
    // Logs 1 or 0 for each member, meaning found or missing.
    RC::Output::send(2, STR("ServerTowRequestArrived: Payment={} StartLoc={} DestLoc={} Flags={}\n"), payment ? 1 : 0,
                     start ? 1 : 0, destination ? 1 : 0, flags ? 1 : 0);
    // The flags member is not part of this test. Without it only the "Net_TowRequestFlags" key is
    // left out.
    if (!payment || !start || !destination)
    {
        RC::Output::send(3, STR("ServerTowRequestArrived: missing core TowRequest properties\n"));
        return false;
    }

    boost::json::object towRequest;
    // Five keys at most: payment, flags, both locations and body damage.
    towRequest.reserve(5);
    towRequest.insert_or_assign("Net_Payment", ReadInt64(payment));
    WriteIfFound(towRequest, "Net_TowRequestFlags", flags, ReadInt32);
    towRequest.insert_or_assign("Net_StartLocation", LocationToJson(start));
    towRequest.insert_or_assign("Net_DestinationAbsoluteLocation", LocationToJson(destination));

    // The component's outer object is taken as the vehicle. When no body part damage is found, the
    // request is still written without "BodyDamage".
    if (UObject* vehicle = component->GetOuterPrivate())
    {
        if (std::optional<boost::json::value> damage = BodyDamage(*vehicle))
        {
            towRequest.insert_or_assign("BodyDamage", std::move(*damage));
        }
    }
    else
    {
        // A missing outer object is only logged; the event is still written.
        RC::Output::send(3, STR("ServerTowRequestArrived: could not resolve outer Vehicle\n"));
    }
    data.insert_or_assign("TowRequest", std::move(towRequest));
    return true;
}
