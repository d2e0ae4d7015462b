/*
 * Tests the extractor for entering a vehicle. The extractor writes whichever seat parameters the
 * called function has and looks for a driver among the vehicle's Net_Seats. VehicleGame builds a
 * player controller with the entry functions, a character class with PlayerState, and a vehicle
 * class whose seats hold a bHasCharacter byte and a Character. Character and Vehicle create
 * objects from these classes, and Enter runs the extractor directly with only the Vehicle
 * parameter set. The tests check the JSON, the seat taken as the driver's, and which failures log
 * a line.
 */
#include "extractors/EnterVehicleExtractor.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // One Net_Seats element. The tests show that a seat is looked at for a driver only when
    // hasCharacter is 1.
    struct Seat
    {
        uint8_t hasCharacter;
        UObject* character;
    };

    struct VehicleGame
    {
        // EnterWithoutSeatIndex and EnterVehicleOnly lack some seat parameters, to show that only
        // parameters the function has are written; NoParameters has no Vehicle.
        fixture::PlayerControllerFixture game = fixture::BuildPlayerController({
            {STR("ServerEnterVehicle"),
             {{STR("Vehicle"), Type::Object()},
              {STR("SeatType"), Type::Byte()},
              {STR("SeatIndex"), Type::Int32()},
              {STR("bSteal"), Type::Bool()}}},
            {STR("EnterWithoutSeatIndex"),
             {{STR("Vehicle"), Type::Object()}, {STR("SeatType"), Type::Byte()}, {STR("bSteal"), Type::Bool()}}},
            {STR("EnterVehicleOnly"), {{STR("Vehicle"), Type::Object()}}},
            {STR("NoParameters")},
        });
        UClass* character = ClassBuilder(fixture::GamePackage, STR("CindervaleCharacter"))
                                .Add(STR("PlayerState"), Type::Object())
                                .Build();
        UClass* vehicle = ClassBuilder(fixture::GamePackage, STR("Vehicle"))
                              .Add(STR("Net_Seats"), Type::Array(Type::Struct(StructBuilder(fixture::GamePackage, STR("Seat"))
                                                                                  .Add(STR("bHasCharacter"), Type::Byte())
                                                                                  .Add(STR("Character"), Type::Object())
                                                                                  .Build())))
                              .Build();

        // A character whose player state has the GUID; without a GUID, one with no player state.
        UObject* Character(std::optional<GuidValue> guid) const
        {
            auto* object = NewObject(character);
            if (guid)
            {
                auto* state = NewObject(game.playerStateClass);
                ValueRef::Of(state)[STR("CharacterGuid")].Set(*guid);
                ValueRef::Of(object)[STR("PlayerState")].Set(state);
            }
            return object;
        }

        // Seats are written in order, so a seat's position in the vector is the index that the
        // driver line reports.
        UObject* Vehicle(const std::vector<Seat>& seats) const
        {
            auto* object = NewObject(vehicle);
            auto list = ValueRef::Of(object)[STR("Net_Seats")];
            list.SetNum(0);
            for (const auto& seat : seats)
            {
                auto element = list.Add();
                element[STR("bHasCharacter")].Set(seat.hasCharacter);
                element[STR("Character")].Set(seat.character);
            }
            return object;
        }

        // The entering controller has a zero CharacterGuid. Only Vehicle is set, so the other
        // parameters keep their defaults, which is why SeatType is 0 and bSteal false in the
        // no-driver test.
        fixture::ExtractorRun Enter(const RC::CharType* function, UObject* vehicleObject) const
        {
            ParamBlock params(game.Function(function));
            params[STR("Vehicle")].Set(vehicleObject);
            return fixture::RunExtractor(ExtractEnterVehicle, game.NewController(GuidValue{}), game.Function(function),
                                         params);
        }
    };

    TEST(ExtractEnterVehicle, WritesTheSeatAndTheDriverThroughTheHook)
    {
        VehicleGame world;
        RegisterPlayerControllerHooks();
        auto* function = world.game.Function(STR("ServerEnterVehicle"));
        ParamBlock params(function);
        params[STR("Vehicle")].Set(world.Vehicle({{1, world.Character(GuidValue{6, 0, 0, 1})}}));
        // SeatType is a byte, and 200 comes back as 200; SeatIndex -1 is written as a signed
        // number.
        params[STR("SeatType")].Set(200);
        params[STR("SeatIndex")].Set(-1);
        params[STR("bSteal")].Set(true);

        LogCapture log;
        ProcessEvent(world.game.NewController(GuidValue{6, 0, 0, 1}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        // The driver may well be the entering player.
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  R"({"CharacterGuid":"00000006000000000000000000000001","SeatType":200,"SeatIndex":-1,"bSteal":true,)"
                  R"("DriverCharacterGuid":"00000006000000000000000000000001"})");
        // The hook logs its own start line before the extractor's driver line.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("Start of hook ServerEnterVehicle")},
                                                      {2, STR("ServerEnterVehicle: found driver in seat 0\n")}}));
    }

    TEST(ExtractEnterVehicle, TakesTheFirstSeatThatLeadsToAPlayer)
    {
        VehicleGame world;
        auto* stateWithoutOwnGuid = ClassBuilder(fixture::GamePackage, STR("DerivedPlayerState")).Super(world.game.playerStateClass).Build();
        auto* characterWithoutGuid = world.Character(std::nullopt);
        ValueRef::Of(characterWithoutGuid)[STR("PlayerState")].Set(NewObject(stateWithoutOwnGuid));
        // Seat 0 has flag 0 and seat 1 flag 2, so both are skipped even though they hold players.
        // Seat 2 is empty, seat 3 has no player state, and seat 4's player state is of a derived
        // class whose GUID was never set. Seat 5 is the first that yields a GUID, so seat 6 is
        // never reached.
        auto* vehicle = world.Vehicle({
            {0, world.Character(GuidValue{0, 0, 0, 1})},
            {2, world.Character(GuidValue{0, 0, 0, 2})},
            {1, nullptr},
            {1, world.Character(std::nullopt)},
            {1, characterWithoutGuid},
            {1, world.Character(GuidValue{0, 0, 0, 6})},
            {1, world.Character(GuidValue{0, 0, 0, 7})},
        });

        LogCapture log;
        // EnterVehicleOnly has no seat parameters, so the JSON holds only the player and driver
        // GUIDs.
        const auto run = world.Enter(STR("EnterVehicleOnly"), vehicle);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","DriverCharacterGuid":"00000000000000000000000000000006"})");
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("ServerEnterVehicle: found driver in seat 5\n")}}));
    }

    TEST(ExtractEnterVehicle, PublishesWithoutDriverWhenNoSeatHoldsAPlayer)
    {
        VehicleGame world;
        auto* withoutStorage = world.Vehicle({});
        ValueRef::Of(withoutStorage)[STR("Net_Seats")].Set(nullptr);
        // The bicycle's seat has a Character with a GUID but no bHasCharacter member, and it is
        // not taken as a driver seat.
        auto* seatWithoutFlag = ClassBuilder(fixture::GamePackage, STR("Bicycle"))
                                    .Add(STR("Net_Seats"), Type::Array(Type::Struct(StructBuilder(fixture::GamePackage, STR("Saddle"))
                                                                                        .Add(STR("Character"), Type::Object())
                                                                                        .Build())))
                                    .Build();
        auto* bicycle = NewObject(seatWithoutFlag);
        ValueRef::Of(bicycle)[STR("Net_Seats")].SetNum(1);
        ValueRef::Of(bicycle)[STR("Net_Seats")][0][STR("Character")].Set(world.Character(GuidValue{1, 1, 1, 1}));

        LogCapture log;
        // Empty seats, seats without storage, two seats with flag 0, the bicycle, and a Cart class
        // without Net_Seats all publish without DriverCharacterGuid and log nothing; one capture
        // covers all five runs.
        for (UObject* vehicle : {world.Vehicle({}), withoutStorage, world.Vehicle({{0, nullptr}, {0, nullptr}}), bicycle,
                                 NewObject(ClassBuilder(fixture::GamePackage, STR("Cart")).Build())})
        {
            const auto run = world.Enter(STR("EnterWithoutSeatIndex"), vehicle);
            EXPECT_TRUE(run.result);
            // EnterWithoutSeatIndex has no SeatIndex, so that key is absent, and the unset
            // SeatType and bSteal are written as 0 and false.
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","SeatType":0,"bSteal":false})");
        }
        EXPECT_TRUE(log.Lines().empty());
    }

    TEST(ExtractEnterVehicle, DropsTheEventWithoutAVehicle)
    {
        VehicleGame world;
        struct Case
        {
            const RC::CharType* function;
            bool withVehicle;
            FrameShape shape;
            const RC::CharType* line;
        };
        // A missing Vehicle parameter, a null Vehicle and a frame without locals each log one
        // line, and the last two log the same null line. A frame without an executing function
        // logs nothing. Every case fails and the JSON holds only CharacterGuid, so no seat data is
        // written before the failure.
        const std::vector<Case> cases = {
            {STR("NoParameters"), false, {}, STR("ServerEnterVehicle: Vehicle property not found\n")},
            {STR("ServerEnterVehicle"), false, {}, STR("ServerEnterVehicle: Vehicle object is null\n")},
            {STR("ServerEnterVehicle"), true, {.LocalsSet = false}, STR("ServerEnterVehicle: Vehicle object is null\n")},
            {STR("ServerEnterVehicle"), true, {.NativeFunctionSet = false, .FunctionBeforeCode = false}, nullptr},
        };
        for (const auto& c : cases)
        {
            auto* function = world.game.Function(c.function);
            ParamBlock params(function);
            if (c.withVehicle)
            {
                params[STR("Vehicle")].Set(world.Vehicle({}));
            }
            LogCapture log;
            const auto run = fixture::RunExtractor(ExtractEnterVehicle, world.game.NewController(GuidValue{}), function,
                                                   params, c.shape);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER"})");
            EXPECT_EQ(log.Lines(), (c.line ? std::vector<LogLine>{{3, c.line}} : std::vector<LogLine>{}));
        }
    }
} // namespace
