/*
 * Reports a player entering a vehicle: the seat parameters of the call and, when one can be found,
 * the GUID of the first seat already holding a player character. Parameters are read from the
 * frame, and the seat array is read from the vehicle object at the moment the hook runs.
 */
#include "extractors/EnterVehicleExtractor.hpp"

#include "extractors/GameDataReading.hpp"

#include <RC/Output.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // The seat flag's value for a seat that holds a character; any other counts as empty.
    constexpr uint64_t SeatTaken = 1;

    // The seat index is kept only for the log line; the GUID goes into the payload.
    struct Driver
    {
        int32_t seat;
        std::string characterGuid;
    };

    std::optional<Driver> FindDriver(UObject& vehicle)
    {
        // The seat array needs an element type, since each seat is read as a struct through it.
        const auto seats = EngineArray::At(MemberByProperty(vehicle, STR("Net_Seats")));
        if (!seats || !seats->ElementType())
        {
            return std::nullopt;
        }
        for (int32_t index = 0; index < seats->Num(); ++index)
        {
            const StructValue seat = seats->StructElement(index);
            const Member hasCharacter = seat[STR("bHasCharacter")];
            // The flag is read as a single byte, so only the exact value 1 marks a taken seat.
            if (!hasCharacter || ReadByte(hasCharacter.value) != SeatTaken)
            {
                continue;
            }
            const Member character = seat[STR("Character")];
            if (!character)
            {
                continue;
            }
            // A seated character without a readable player GUID is skipped, and the search moves
            // on to the next seat.
            if (auto guid = PlayerGuidOf(ReadObject(character.value)))
            {
                return Driver{index, std::move(*guid)};
            }
        }
        return std::nullopt;
    }
} // namespace

bool ExtractEnterVehicle(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    const FFrame& frame = context.TheStack;
    const auto vehicle = RequiredObjectParameter(frame, STR("Vehicle"), Lookup::Own,
                                                 {.noParameter = STR("ServerEnterVehicle: Vehicle property not found\n"),
                                                  .noParameterBlock = STR("ServerEnterVehicle: Vehicle object is null\n")});
    if (!vehicle)
    {
        return false;
    }
    const UFunction& function = *vehicle->function;

    // Each of these three keys is written only when the function has that parameter and the frame
    // has a locals block.
    WriteIfFound(data, "SeatType", OptionalParameter(frame, function, STR("SeatType"), Lookup::Own), ReadByte);
    WriteIfFound(data, "SeatIndex", OptionalParameter(frame, function, STR("SeatIndex"), Lookup::Own), ReadInt32);
    WriteIfFound(data, "bSteal", OptionalParameter(frame, function, STR("bSteal"), Lookup::Own), ReadBool);

    // An empty search still succeeds; only "DriverCharacterGuid" is left out.
    if (auto driver = FindDriver(*vehicle->object))
    {
        data.insert_or_assign("DriverCharacterGuid", std::move(driver->characterGuid));
        RC::Output::send(2, STR("ServerEnterVehicle: found driver in seat {}\n"), driver->seat);
    }
    return true;
}
