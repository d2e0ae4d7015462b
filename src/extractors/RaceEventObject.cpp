/*
 * Turns one value of the game's race-event structure into JSON by reading its members by name
 * through StructValue; only EventStructToJson is visible outside. Each level has a builder that
 * takes a StructValue and returns an object. The event holds an owner id, players and a race
 * setup. A player holds its own id and a reward. The setup holds a route, whose waypoints are
 * transforms. WriteStruct and WriteArray connect the levels, and WriteIfFound with a reading
 * helper writes each scalar key.
 */
#include "extractors/RaceEventObject.hpp"

#include "extractors/GameDataReading.hpp"
#include "util/JsonNumber.hpp"

#include <RC/Unreal/FQuat.hpp>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // Reads the four components of the FQuat stored at `place` as numbers, keyed X, Y, Z and W.
    // The caller must pass storage that really holds an FQuat, as a waypoint's Rotation member
    // does.
    boost::json::object QuatToJson(const void* place)
    {
        const auto& quat = *static_cast<const FQuat*>(place);
        boost::json::object json;
        json.reserve(4);
        json.insert_or_assign("X", JsonNumber(quat.X()));
        json.insert_or_assign("Y", JsonNumber(quat.Y()));
        json.insert_or_assign("Z", JsonNumber(quat.Z()));
        json.insert_or_assign("W", JsonNumber(quat.W()));
        return json;
    }

    // A nested structure member, written even when it comes out empty; one without its
    // structure type counts as missing.
    template <typename Build>
    void WriteStruct(boost::json::object& out, std::string_view key, const Member& member, Build build)
    {
        // `build` receives the nested StructValue, and whatever it returns becomes the key's
        // value. Every builder here returns a JSON object.
        if (const StructValue nested = StructValue::Of(member))
        {
            out.insert_or_assign(key, build(nested));
        }
    }

    // An array member that has storage and an element property, element by element in
    // array order. `elementToJson` answers nothing for an element it cannot read.
    template <typename ElementToJson>
    void WriteArray(boost::json::object& out, std::string_view key, const Member& member, ElementToJson elementToJson)
    {
        // With no array storage the key is left absent. An array whose elements are all unreadable
        // is still written, as [].
        const auto elements = EngineArray::At(member);
        if (!elements)
        {
            return;
        }
        boost::json::array json;
        for (int32_t index = 0; index < elements->Num(); ++index)
        {
            // Skipped elements close up the gaps, so JSON positions can differ from game indexes.
            // For example, with three elements where the second is unreadable, the output holds
            // two: the game's 0 and 2 at positions 0 and 1.
            if (auto element = elementToJson(*elements, index))
            {
                json.push_back(std::move(*element));
            }
        }
        out.insert_or_assign(key, std::move(json));
    }

    template <typename Read>
    auto ScalarElements(Read read)
    {
        // The reader is copied into the lambda. A null element pointer gives nullopt, which
        // WriteArray skips.
        return [read](const EngineArray& elements, int32_t index) -> std::optional<boost::json::value> {
            const void* element = elements.Element(index);
            return element ? std::optional<boost::json::value>(read(element)) : std::nullopt;
        };
    }

    // Without an element type no element is readable, so the array comes out empty.
    template <typename Build>
    auto StructElements(Build build)
    {
        return [build](const EngineArray& elements, int32_t index) -> std::optional<boost::json::value> {
            const StructValue element = elements.StructElement(index);
            return element ? std::optional<boost::json::value>(build(element)) : std::nullopt;
        };
    }

    // Either key may be missing, so an id can come out as an empty object, which WriteStruct still
    // writes.
    boost::json::object CharacterIdToJson(const StructValue& id)
    {
        boost::json::object json;
        WriteIfFound(json, "CharacterGuid", id[STR("CharacterGuid")].value, ReadGuid);
        WriteIfFound(json, "UniqueNetId", id[STR("UniqueNetId")].value, ReadString);
        return json;
    }

    boost::json::object RewardToJson(const StructValue& money)
    {
        // Money that cannot be read becomes an empty object rather than a missing key, because
        // WriteStruct writes whatever the builder returns.
        const std::optional<int64_t> baseValue = ReadMoney(money);
        return baseValue ? MoneyObject(*baseValue) : boost::json::object();
    }

    boost::json::object PlayerToJson(const StructValue& player)
    {
        boost::json::object json;
        // Counts go through ReadInt32 and times through FloatToJson. LapTimes keeps only the laps
        // whose float could be read.
        WriteStruct(json, "CharacterId", player[STR("CharacterId")], CharacterIdToJson);
        WriteIfFound(json, "PlayerName", player[STR("PlayerName")].value, ReadString);
        WriteIfFound(json, "Rank", player[STR("Rank")].value, ReadInt32);
        WriteIfFound(json, "SectionIndex", player[STR("SectionIndex")].value, ReadInt32);
        WriteIfFound(json, "Laps", player[STR("Laps")].value, ReadInt32);
        WriteIfFound(json, "LastSectionTotalTimeSeconds", player[STR("LastSectionTotalTimeSeconds")].value, FloatToJson);
        WriteIfFound(json, "BestLapTime", player[STR("BestLapTime")].value, FloatToJson);
        WriteIfFound(json, "bDisqualified", player[STR("bDisqualified")].value, ReadBool);
        WriteIfFound(json, "bFinished", player[STR("bFinished")].value, ReadBool);
        WriteIfFound(json, "bWrongVehicle", player[STR("bWrongVehicle")].value, ReadBool);
        WriteIfFound(json, "bWrongEngine", player[STR("bWrongEngine")].value, ReadBool);
        WriteArray(json, "LapTimes", player[STR("LapTimes")], ScalarElements(FloatToJson));
        WriteStruct(json, "Reward_Money", player[STR("Reward_Money")], RewardToJson);
        return json;
    }

    // Waypoint vectors keep their fractions, unlike the rounded Location objects.
    boost::json::object WaypointToJson(const StructValue& waypoint)
    {
        boost::json::object json;
        // The member read is Translation, but the key written is Location.
        WriteIfFound(json, "Location", waypoint[STR("Translation")].value, VectorToJson);
        WriteIfFound(json, "Rotation", waypoint[STR("Rotation")].value, QuatToJson);
        WriteIfFound(json, "Scale3D", waypoint[STR("Scale3D")].value, VectorToJson);
        return json;
    }

    boost::json::object RouteToJson(const StructValue& route)
    {
        boost::json::object json;
        WriteIfFound(json, "RouteName", route[STR("RouteName")].value, ReadString);
        WriteArray(json, "Waypoints", route[STR("Waypoints")], StructElements(WaypointToJson));
        return json;
    }

    boost::json::object RaceSetupToJson(const StructValue& setup)
    {
        boost::json::object json;
        WriteIfFound(json, "NumLaps", setup[STR("NumLaps")].value, ReadInt32);
        // Vehicle and engine keys are name values, read element by element with ReadName.
        WriteArray(json, "VehicleKeys", setup[STR("VehicleKeys")], ScalarElements(ReadName));
        WriteArray(json, "EngineKeys", setup[STR("EngineKeys")], ScalarElements(ReadName));
        WriteStruct(json, "Route", setup[STR("Route")], RouteToJson);
        return json;
    }
} // namespace

void EventStructToJson(const void* value, const UScriptStruct* type, boost::json::object& out)
{
    // A null type gives a false StructValue, and `out` is left untouched.
    const StructValue event{type, value};
    if (!event)
    {
        return;
    }
    WriteIfFound(out, "EventGuid", event[STR("EventGuid")].value, ReadGuid);
    WriteIfFound(out, "EventName", event[STR("EventName")].value, ReadString);
    // State is written as the raw byte value of the member.
    WriteIfFound(out, "State", event[STR("State")].value, ReadByte);
    WriteStruct(out, "OwnerCharacterId", event[STR("OwnerCharacterId")], CharacterIdToJson);
    // WriteStruct and WriteArray use insert_or_assign, so a key already in `out` with the same
    // name is replaced.
    WriteArray(out, "Players", event[STR("Players")], StructElements(PlayerToJson));
    WriteStruct(out, "RaceSetup", event[STR("RaceSetup")], RaceSetupToJson);
}
