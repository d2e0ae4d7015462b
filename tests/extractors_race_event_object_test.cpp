/*
 * Checks EventStructToJson, which turns a race-event structure into a JSON object by walking its
 * reflection data. Each test builds structure types with StructBuilder, holds one value inside an
 * object through RaceEvent, fills members through ValueRef and compares the serialized text. The
 * output follows the converter's own member order, and Translation comes out as Location. Strings
 * and arrays never set, and members without reflection data, are left out; non-finite floats
 * become null. The parameterised tests set the global Version before building anything, and
 * engines 4 and 5 must give the same text.
 */
#include "extractors/RaceEventObject.hpp"

#include "support/GameFixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // Adds the members in the given order, so each test controls the layout the converter walks.
    UScriptStruct* Struct(const RC::CharType* name, const std::vector<Member>& members)
    {
        StructBuilder builder(fixture::GamePackage, name);
        for (const auto& member : members)
        {
            builder.Add(member.Name, member.MemberType);
        }
        return builder.Build();
    }

    // The game's race-event structure with every member the race-event object knows, in
    // the game's own order where it differs from the object's.
    UScriptStruct* RaceEventType()
    {
        // CharacterId lists UniqueNetId before CharacterGuid, yet the expected output writes
        // CharacterGuid first, which checks that the converter follows its own order.
        auto* characterId =
            Struct(STR("CharacterId"), {{STR("UniqueNetId"), Type::String()}, {STR("CharacterGuid"), Type::Guid()}});
        auto* money = Struct(STR("Money"), {{STR("BaseValue"), Type::Int64()}});
        // Every player member the converter writes: LapTimes is an array of floats, and
        // Reward_Money nests one level to reach BaseValue.
        auto* player = Struct(STR("RacePlayer"), {
                                                     {STR("CharacterId"), Type::Struct(characterId)},
                                                     {STR("PlayerName"), Type::String()},
                                                     {STR("Rank"), Type::Int32()},
                                                     {STR("SectionIndex"), Type::Int32()},
                                                     {STR("Laps"), Type::Int32()},
                                                     {STR("LastSectionTotalTimeSeconds"), Type::Float()},
                                                     {STR("BestLapTime"), Type::Float()},
                                                     {STR("bDisqualified"), Type::Bool()},
                                                     {STR("bFinished"), Type::Bool()},
                                                     {STR("bWrongVehicle"), Type::Bool()},
                                                     {STR("bWrongEngine"), Type::Bool()},
                                                     {STR("LapTimes"), Type::Array(Type::Float())},
                                                     {STR("Reward_Money"), Type::Struct(money)},
                                                 });
        // Rotation comes before Translation here, while the output writes Translation first, under
        // the key Location.
        auto* transform = Struct(STR("Transform"), {{STR("Rotation"), Type::Quat()},
                                                    {STR("Translation"), Type::Vector()},
                                                    {STR("Scale3D"), Type::Vector()}});
        auto* route = Struct(STR("RaceRoute"), {{STR("RouteName"), Type::String()},
                                                {STR("Waypoints"), Type::Array(Type::Struct(transform))}});
        auto* setup = Struct(STR("RaceSetup"), {{STR("NumLaps"), Type::Int32()},
                                                {STR("VehicleKeys"), Type::Array(Type::Name())},
                                                {STR("EngineKeys"), Type::Array(Type::Name())},
                                                {STR("Route"), Type::Struct(route)}});
        // State is a single byte written as a plain number, so 3 gives 3.
        return Struct(STR("RaceEvent"), {
                                            {STR("EventGuid"), Type::Guid()},
                                            {STR("EventName"), Type::String()},
                                            {STR("State"), Type::Byte()},
                                            {STR("OwnerCharacterId"), Type::Struct(characterId)},
                                            {STR("Players"), Type::Array(Type::Struct(player))},
                                            {STR("RaceSetup"), Type::Struct(setup)},
                                        });
    }

    // One race event held by an object, so that its strings and arrays live as long as the
    // game's would.
    struct RaceEvent
    {
        // Type of the Event member, passed to EventStructToJson along with that member's address.
        UScriptStruct* type;
        // Owns the event storage: each RaceEvent builds a new class with one Event member of the
        // given type and creates an object of it.
        UObject* holder;

        explicit RaceEvent(UScriptStruct* eventType)
            : type(eventType),
              holder(NewObject(ClassBuilder(fixture::GamePackage, STR("EventHolder")).Add(STR("Event"), Type::Struct(eventType)).Build()))
        {
        }

        // Reference to the Event member inside holder; values set through it land in the holder's
        // storage.
        ValueRef Value() const { return ValueRef::Of(holder)[STR("Event")]; }

        std::string Json() const
        {
            boost::json::object json;
            // The converter is given only the address and the type, and appends its keys to the
            // given object.
            EventStructToJson(Value().Address(), type, json);
            return boost::json::serialize(json);
        }
    };

    class RaceEventObject : public testing::TestWithParam<int32_t>
    {
    };

    // Every value here is exact in single precision, so both engine generations give the
    // same text; waypoints keep their fractions.
    TEST_P(RaceEventObject, WritesTheWholeSchemaInItsOrder)
    {
        // Version is global, so each parameterised test sets both numbers before building any
        // type: 4.27 for engine 4 and 5.1 for engine 5.
        Version::Major = GetParam();
        Version::Minor = GetParam() == 4 ? 27 : 1;
        RaceEvent race(RaceEventType());
        auto event = race.Value();
        event[STR("EventGuid")].Set(GuidValue{1, 2, 3, 4});
        event[STR("EventName")].Set(STR("Harbour Sprint"));
        event[STR("State")].Set(3);
        event[STR("OwnerCharacterId")][STR("CharacterGuid")].Set(GuidValue{0xA, 0, 0, 0});
        event[STR("OwnerCharacterId")][STR("UniqueNetId")].Set(STR("steam:1"));
        // Only the first player is filled. The second shows what defaults produce: zero numbers
        // and false flags are written, but its unset PlayerName and LapTimes are left out.
        event[STR("Players")].SetNum(2);
        auto first = event[STR("Players")][0];
        first[STR("CharacterId")][STR("CharacterGuid")].Set(GuidValue{0xB, 0, 0, 0});
        first[STR("PlayerName")].Set(STR("Ana"));
        first[STR("Rank")].Set(1);
        first[STR("SectionIndex")].Set(-1);
        first[STR("Laps")].Set(2);
        first[STR("LastSectionTotalTimeSeconds")].Set(123.25f);
        first[STR("BestLapTime")].Set(61.5f);
        first[STR("bFinished")].Set(1);
        // 2 checks that any nonzero byte in a flag reads as true.
        first[STR("bWrongEngine")].Set(2);
        first[STR("LapTimes")].SetNum(2);
        first[STR("LapTimes")][0].Set(61.5f);
        // 0.1f is widened to double and prints as 1.0000000149011612E-1.
        first[STR("LapTimes")][1].Set(0.1f);
        // Written as a signed 64-bit value, so -250 comes out as -250.
        first[STR("Reward_Money")][STR("BaseValue")].Set(int64_t{-250});
        auto setup = event[STR("RaceSetup")];
        setup[STR("NumLaps")].Set(3);
        setup[STR("VehicleKeys")].SetNum(1);
        setup[STR("VehicleKeys")][0].Set(STR("Truck_A"));
        // Sized to zero, EngineKeys is written as [], while the second player's never-sized
        // LapTimes is left out.
        setup[STR("EngineKeys")].SetNum(0);
        // A name that is set but empty is still written, as "".
        setup[STR("Route")][STR("RouteName")].Set(STR(""));
        setup[STR("Route")][STR("Waypoints")].SetNum(1);
        auto waypoint = setup[STR("Route")][STR("Waypoints")][0];
        // Written under the key Location with X, Y, Z components; the quat below adds W.
        waypoint[STR("Translation")].Set(VectorValue{100.5, -20.25, 3});
        waypoint[STR("Rotation")].Set(QuatValue{0, 0, -0.5, 0.75});
        waypoint[STR("Scale3D")].Set(VectorValue{1, 1, 2});

        // Numbers use the exponent form of boost::json, so 123.25 prints as 1.2325E2 and 3 as 3E0.
        EXPECT_EQ(race.Json(),
                  R"({"EventGuid":"00000001000000020000000300000004","EventName":"Harbour Sprint","State":3,)"
                  R"("OwnerCharacterId":{"CharacterGuid":"0000000A000000000000000000000000","UniqueNetId":"steam:1"},)"
                  R"("Players":[{"CharacterId":{"CharacterGuid":"0000000B000000000000000000000000"},"PlayerName":"Ana",)"
                  R"("Rank":1,"SectionIndex":-1,"Laps":2,"LastSectionTotalTimeSeconds":1.2325E2,"BestLapTime":6.15E1,)"
                  R"("bDisqualified":false,"bFinished":true,"bWrongVehicle":false,"bWrongEngine":true,)"
                  R"("LapTimes":[6.15E1,1.0000000149011612E-1],"Reward_Money":{"BaseValue":-250}},)"
                  R"({"CharacterId":{"CharacterGuid":"00000000000000000000000000000000"},"Rank":0,"SectionIndex":0,)"
                  R"("Laps":0,"LastSectionTotalTimeSeconds":0E0,"BestLapTime":0E0,"bDisqualified":false,"bFinished":false,)"
                  R"("bWrongVehicle":false,"bWrongEngine":false,"Reward_Money":{"BaseValue":0}}],)"
                  R"("RaceSetup":{"NumLaps":3,"VehicleKeys":["Truck_A"],"EngineKeys":[],"Route":{"RouteName":"",)"
                  R"("Waypoints":[{"Location":{"X":1.005E2,"Y":-2.025E1,"Z":3E0},)"
                  R"("Rotation":{"X":0E0,"Y":0E0,"Z":-5E-1,"W":7.5E-1},"Scale3D":{"X":1E0,"Y":1E0,"Z":2E0}}]}}})");
    }

    // A time or waypoint that is no finite number comes out as null, so the event stays JSON.
    TEST_P(RaceEventObject, WritesNonFiniteNumbersAsNull)
    {
        Version::Major = GetParam();
        Version::Minor = GetParam() == 4 ? 27 : 1;
        constexpr float Infinity = std::numeric_limits<float>::infinity();
        constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
        // Minimal types with only float-bearing members, so the output holds just the times and
        // one waypoint.
        auto* player = Struct(STR("TimedPlayer"), {{STR("LastSectionTotalTimeSeconds"), Type::Float()},
                                                   {STR("BestLapTime"), Type::Float()},
                                                   {STR("LapTimes"), Type::Array(Type::Float())}});
        auto* transform = Struct(STR("Transform"), {{STR("Translation"), Type::Vector()},
                                                    {STR("Rotation"), Type::Quat()},
                                                    {STR("Scale3D"), Type::Vector()}});
        auto* route = Struct(STR("RaceRoute"), {{STR("Waypoints"), Type::Array(Type::Struct(transform))}});
        RaceEvent race(Struct(STR("TimedEvent"), {{STR("Players"), Type::Array(Type::Struct(player))},
                                                  {STR("RaceSetup"), Type::Struct(Struct(STR("RaceSetup"), {{STR("Route"), Type::Struct(route)}}))}}));
        auto event = race.Value();
        event[STR("Players")].SetNum(1);
        auto first = event[STR("Players")][0];
        first[STR("LastSectionTotalTimeSeconds")].Set(NaN);
        first[STR("BestLapTime")].Set(Infinity);
        first[STR("LapTimes")].SetNum(3);
        first[STR("LapTimes")][0].Set(61.5f);
        // -Infinity and NaN in LapTimes become null elements while 61.5 keeps its place, so the
        // array keeps length 3.
        first[STR("LapTimes")][1].Set(-Infinity);
        first[STR("LapTimes")][2].Set(NaN);
        event[STR("RaceSetup")][STR("Route")][STR("Waypoints")].SetNum(1);
        auto waypoint = event[STR("RaceSetup")][STR("Route")][STR("Waypoints")][0];
        // Finite and non-finite components are mixed in each vector and quat, so each component is
        // checked on its own: 1.5 stays 1.5E0 between two nulls.
        waypoint[STR("Translation")].Set(VectorValue{Infinity, 1.5, NaN});
        waypoint[STR("Rotation")].Set(QuatValue{NaN, 0, -Infinity, 1});
        waypoint[STR("Scale3D")].Set(VectorValue{1, -Infinity, 1});

        EXPECT_EQ(race.Json(),
                  R"({"Players":[{"LastSectionTotalTimeSeconds":null,"BestLapTime":null,"LapTimes":[6.15E1,null,null]}],)"
                  R"("RaceSetup":{"Route":{"Waypoints":[{"Location":{"X":null,"Y":1.5E0,"Z":null},)"
                  R"("Rotation":{"X":null,"Y":0E0,"Z":null,"W":1E0},"Scale3D":{"X":1E0,"Y":null,"Z":1E0}}]}}})");
    }

    // Runs each RaceEventObject test once per engine major version, named Engine4 and Engine5.
    INSTANTIATE_TEST_SUITE_P(Engines, RaceEventObject, testing::Values(4, 5),
                             [](const testing::TestParamInfo<int32_t>& info) { return "Engine" + std::to_string(info.param); });

    TEST(EventStructToJson, WritesNothingForATypeWithoutSchemaMembers)
    {
        // A type whose only member is one the converter does not know produces an empty object.
        RaceEvent race(Struct(STR("Unrelated"), {{STR("Other"), Type::Int32()}}));
        EXPECT_EQ(race.Json(), "{}");

        boost::json::object json;
        // With a null type, nothing is added to the object.
        EventStructToJson(race.Value().Address(), nullptr, json);
        EXPECT_TRUE(json.empty());
    }

    TEST(EventStructToJson, LeavesOutMembersWithoutValueOrReflectionData)
    {
        // Building blocks: a player with only Rank, a money type without BaseValue, a struct with
        // no known member, a player whose reward lacks BaseValue, a setup without Route, and a
        // route whose waypoints carry nothing known.
        auto* rankOnly = Struct(STR("RankOnly"), {{STR("Rank"), Type::Int32()}});
        auto* noBaseValue = Struct(STR("Coins"), {{STR("Cents"), Type::Int64()}});
        auto* bare = Struct(STR("Bare"), {{STR("Unrelated"), Type::Int32()}});
        auto* playerWithReward =
            Struct(STR("Rewarded"), {{STR("PlayerName"), Type::String()}, {STR("Reward_Money"), Type::Struct(noBaseValue)}});
        auto* noRoute = Struct(STR("SetupWithoutRoute"), {{STR("NumLaps"), Type::Int32()},
                                                         {STR("VehicleKeys"), Type::Array(Type::Name())},
                                                         {STR("EngineKeys"), Type::Array(Type::Name())}});
        auto* emptyWaypoints = Struct(STR("RouteOfBare"), {{STR("Waypoints"), Type::Array(Type::Struct(bare))}});

        struct Case
        {
            std::vector<Member> members;
            std::function<void(const ValueRef&)> fill;
            const char* expected;
        };
        // In case 3 the players have no reflection data, so the array is written empty, and State,
        // listed after it, still comes first. In case 4 an array and a struct without reflection
        // data are both left out. Case 5 writes the bare OwnerCharacterId and the Reward_Money
        // without BaseValue as {}. Case 6 writes NumLaps and the sized VehicleKeys but not the
        // unsized EngineKeys. Case 7 writes each bare waypoint as {}.
        const std::vector<Case> cases = {
            {{{STR("EventName"), Type::String()}, {STR("Players"), Type::Array(Type::Struct(rankOnly))}},
             [](const ValueRef&) {}, "{}"},
            {{{STR("EventName"), Type::String()}, {STR("Players"), Type::Array(Type::Struct(rankOnly))}},
             [](const ValueRef& e) {
                 // Setting an empty string and sizing the array to zero makes both appear, as ""
                 // and [], where case 0 left them out.
                 e[STR("EventName")].Set(STR(""));
                 e[STR("Players")].SetNum(0);
             },
             R"({"EventName":"","Players":[]})"},
            {{{STR("Players"), Type::Array(Type::Struct(rankOnly))}},
             [](const ValueRef& e) {
                 // One sized player whose only known member is Rank is written with just that
                 // member, as {"Rank":7}.
                 e[STR("Players")].SetNum(1);
                 e[STR("Players")][0][STR("Rank")].Set(7);
             },
             R"({"Players":[{"Rank":7}]})"},
            {{{STR("Players"), Type::Array(Type::OpaqueStruct(8))}, {STR("State"), Type::Byte()}},
             [](const ValueRef& e) { e[STR("Players")].SetNum(2); }, R"({"State":0,"Players":[]})"},
            {{{STR("Players"), Type::OpaqueArray()}, {STR("OwnerCharacterId"), Type::OpaqueStruct(24)}},
             [](const ValueRef& e) { e[STR("Players")].SetNum(2); }, "{}"},
            {{{STR("OwnerCharacterId"), Type::Struct(bare)}, {STR("Players"), Type::Array(Type::Struct(playerWithReward))}},
             [](const ValueRef& e) { e[STR("Players")].SetNum(1); },
             R"({"OwnerCharacterId":{},"Players":[{"Reward_Money":{}}]})"},
            {{{STR("RaceSetup"), Type::Struct(noRoute)}},
             [](const ValueRef& e) { e[STR("RaceSetup")][STR("VehicleKeys")].SetNum(0); },
             R"({"RaceSetup":{"NumLaps":0,"VehicleKeys":[]}})"},
            {{{STR("RaceSetup"), Type::Struct(Struct(STR("SetupOfBare"), {{STR("Route"), Type::Struct(emptyWaypoints)}}))}},
             [](const ValueRef& e) { e[STR("RaceSetup")][STR("Route")][STR("Waypoints")].SetNum(2); },
             R"({"RaceSetup":{"Route":{"Waypoints":[{},{}]}}})"},
        };
        // Each case builds a new PartialEvent type and holder, so every case starts from a new
        // value.
        for (size_t index = 0; index < cases.size(); ++index)
        {
            RaceEvent race(Struct(STR("PartialEvent"), cases[index].members));
            cases[index].fill(race.Value());
            EXPECT_EQ(race.Json(), cases[index].expected) << "case " << index;
        }
    }
} // namespace
