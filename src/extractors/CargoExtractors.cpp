/*
 * Turns the parameters of four cargo game functions into JSON fields for hook payloads. Each
 * extractor finds its parameter on the call's frame through the reading helpers, reads the cargo
 * object and writes keys into the caller's data object. It returns false when nothing usable could
 * be read, and data may by then already hold earlier keys. Load and despawn share WriteFullCargo,
 * arrivals keep only the fully readable cargos of an array, and pickup uses the reduced form. Only
 * the load extractor checks the cargo's object flags and its global array entry before any member
 * is read.
 */
#include "extractors/CargoExtractors.hpp"

#include "extractors/CargoPayload.hpp"
#include "extractors/GameDataReading.hpp"

#include <RC/Output.hpp>
#include <RC/Unreal/FUObjectArray.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // A cargo that is being destroyed or is still loading must not be read.
    constexpr auto UnsafeCargoObjectFlags = static_cast<EObjectFlags>(0x19400);
    constexpr auto UnsafeCargoInternalFlags = static_cast<EInternalObjectFlags>(0x28000000);

    // Load and despawn share their ending: the full cargo object under "Cargo".
    bool WriteFullCargo(UObject& cargo, boost::json::object& data, const RC::CharType* missingPropertyLine)
    {
        FullCargo full = CargoToJson(cargo);
        // An unreadable payment fails without any log line; only a missing member prints the
        // caller's line, at level 3.
        if (full.reading == CargoReading::PaymentUnreadable)
        {
            return false;
        }
        if (full.reading == CargoReading::MemberMissing)
        {
            RC::Output::send(3, missingPropertyLine);
            return false;
        }
        // Replaces any earlier "Cargo" key. This helper writes to data only on success.
        data.insert_or_assign("Cargo", std::move(full.cargo));
        return true;
    }
} // namespace

bool ExtractCargoArrived(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // Looked up among the executing function's own properties only, not along its super chain.
    const auto parameter = RequiredParameter(context.TheStack, STR("Cargos"), Lookup::Own);
    if (!parameter)
    {
        return false;
    }

    // Object references one after the other; the element property is not consulted.
    const FScriptArray references = ReadScriptArray(parameter->value);
    const auto* storage = static_cast<const uint8_t*>(references.Data);
    // A null data pointer counts as an empty array, whatever NumElements holds.
    const int32_t count = storage ? references.NumElements : 0;
    boost::json::array cargos;
    for (int32_t index = 0; index < count; ++index)
    {
        // Slots are pointer-sized: on a 64-bit build index 2 reads the reference 16 bytes past the
        // start.
        UObject* cargo = ReadObject(storage + static_cast<size_t>(index) * sizeof(UObject*));
        if (!cargo)
        {
            continue;
        }
        FullCargo full = CargoToJson(*cargo);
        // A cargo with an unreadable payment is dropped silently, while one with a missing member
        // is dropped with a log line; either way only Complete readings are kept.
        if (full.reading == CargoReading::MemberMissing)
        {
            RC::Output::send(3, STR("Skipping cargo in ServerCargoArrived hook due to null property."));
        }
        if (full.reading == CargoReading::Complete)
        {
            cargos.push_back(std::move(full.cargo));
        }
    }
    // Always written, even when empty, so the call succeeds whenever the parameter was found. For
    // example, three references with one null give at most two entries.
    data.insert_or_assign("Cargos", std::move(cargos));
    return true;
}

bool ExtractLoadCargo(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // InChain lets the parameter be found along the function's super chain. A null object
    // reference logs the same line as a missing locals block.
    const auto cargo = RequiredObjectParameter(context.TheStack, STR("Cargo"), Lookup::InChain,
                                               {.noParameter = STR("ServerLoadCargo: Cargo property not found\n"),
                                                .noParameterBlock = STR("ServerLoadCargo: Cargo object is null\n")});
    if (!cargo)
    {
        return false;
    }

    // Before any member is read: the game function may have just released the cargo.
    if (cargo->object->HasAnyFlags(UnsafeCargoObjectFlags))
    {
        RC::Output::send(3, STR("ServerLoadCargo: Cargo object in unsafe state (ObjectFlags)\n"));
        return false;
    }
    // An object without a slot in the global object array is no live object either.
    const FUObjectItem* item = FUObjectArray::IndexToObject(cargo->object->GetInternalIndex());
    if (!item || item->HasAnyFlags(UnsafeCargoInternalFlags))
    {
        RC::Output::send(3, STR("ServerLoadCargo: Cargo object in unsafe state (InternalFlags)\n"));
        return false;
    }

    // Written only when the function has this parameter and the frame has a locals block. It stays
    // in data even when the cargo read below fails.
    WriteIfFound(data, "bReposition",
                 OptionalParameter(context.TheStack, *cargo->function, STR("bReposition"), Lookup::Own), ReadBool);
    // Runs only after both state checks have passed, so no member of a flagged or unlisted cargo
    // is touched.
    return WriteFullCargo(*cargo->object, data, STR("ServerLoadCargo: missing cargo property\n"));
}

bool ExtractPickupCargo(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // This hook takes the native function alone, without the fallback to the code stream.
    UFunction* function = context.TheStack.CurrentNativeFunction();
    if (!function)
    {
        RC::Output::send(3, STR("ServerPickupCargo: FunctionBeingExecuted is null\n"));
        return false;
    }
    // An own-property lookup only, matching the native-only function lookup above.
    const FProperty* parameter = FindParameter(*function, STR("Cargo"), Lookup::Own);
    if (!parameter)
    {
        RC::Output::send(3, STR("ServerPickupCargo: Cargo property not found\n"));
        return false;
    }
    // A frame without a locals block gives no address, which is reported the same way as a null
    // reference.
    const void* place = ParameterValue(context.TheStack, *parameter);
    UObject* cargo = place ? ReadObject(place) : nullptr;
    if (!cargo)
    {
        RC::Output::send(3, STR("ServerPickupCargo: Cargo object is null\n"));
        return false;
    }
    // Empty only when "Net_CargoKey" is absent; every other field of the pickup form may be left
    // out.
    std::optional<boost::json::object> pickup = PickupCargoToJson(*cargo);
    if (!pickup)
    {
        RC::Output::send(3, STR("ServerPickupCargo: CargoKey is null\n"));
        return false;
    }
    data.insert_or_assign("Cargo", std::move(*pickup));
    return true;
}

bool ExtractDespawnCargo(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // Same lookup and log lines as the load extractor, but without its flag checks.
    const auto cargo = RequiredObjectParameter(context.TheStack, STR("Cargo"), Lookup::InChain,
                                               {.noParameter = STR("ServerDespawnCargo: Cargo property not found\n"),
                                                .noParameterBlock = STR("ServerDespawnCargo: Cargo object is null\n")});
    if (!cargo)
    {
        return false;
    }
    // No "bReposition" here: "Cargo" is the only key this call writes.
    return WriteFullCargo(*cargo->object, data, STR("ServerDespawnCargo: missing cargo property\n"));
}
