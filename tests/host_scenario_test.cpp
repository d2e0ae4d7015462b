// The scenario loader and player, driven in-process: values keep the kinds of the game's
// members, references lead to players and to new objects, mistakes name their place, and the
// player calls the steps in order after their waits.

#include "game/GameModel.hpp"
#include "game/Scenario.hpp"
#include "game/ScenarioPlayer.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace
{
    using RC::StandIn::GuidValue;
    using RC::StandIn::ValueRef;
    using RC::StandIn::VectorValue;

    class ScenarioLoad : public testing::Test
    {
    protected:
        // Each test loads its JSON against a fresh game model of its own.
        host::Scenario Load(const std::string& json) { return host::LoadScenario(Game, json); }

        static ValueRef Param(const host::Scenario& scenario, size_t step, RC::StringViewType name)
        {
            // Steps.at throws when the step is not there instead of reading past the end; the
            // step's parameter block is then indexed by member name.
            return (*scenario.Steps.at(step).Params)[name];
        }

        host::GameModel Game = host::BuildGameModel();
    };

    // ada's GUID is written in lower-case hex, and the nickname needs a player state, which a GUID
    // gives.
    constexpr const char* Ada = R"({"name": "ada", "guid": "0000000100000002000000030000000a", "nickname": "Ada"})";

    std::string WithSteps(const std::string& steps, const std::string& players = Ada)
    {
        // The steps and players are wrapped in a scenario document, with ada as the only player by
        // default.
        return R"({"players": [)" + players + R"(], "steps": [)" + steps + "]}";
    }

    TEST_F(ScenarioLoad, NumbersAndFlagsKeepTheKindsOfTheirMembers)
    {
        // Each JSON number is stored in the kind of the member it lands in: a byte, a signed or
        // unsigned integer, a 64-bit integer, or a float or double. A whole number such as 3.0 is
        // accepted for an integer, and 61 is accepted for a floating member.
        const auto scenario = Load(WithSteps(R"(
            {"player": "ada", "call": "ServerEnterVehicle", "params": {"SeatType": 200, "SeatIndex": -5, "bSteal": true}},
            {"player": "ada", "call": "ServerLoadCargo", "params": {"bReposition": 2, "Cargo": {
                "Net_DeliveryId": -1, "Net_Payment": {"BaseValue": 5000000000}, "Net_Damage": 0.1, "Net_Weight": 1e3,
                "Net_CargoKey": "Cargo_Logs"}}},
            {"player": "ada", "call": "ServerPassedRaceSection", "params": {"SectionIndex": 3.0, "LaptimeSeconds": 61}})",
                                             std::string(Ada) + R"(,{"name": "bo", "guid": null,
                "character": {"Net_CharacterFlags": 4294967295}})"));

        EXPECT_EQ(Param(scenario, 0, STR("SeatType")).AsUInt(), 200u);
        EXPECT_EQ(Param(scenario, 0, STR("SeatIndex")).AsInt(), -5);
        EXPECT_EQ(Param(scenario, 0, STR("bSteal")).AsUInt(), 1u);
        EXPECT_EQ(Param(scenario, 1, STR("bReposition")).AsUInt(), 2u);
        const auto cargo = Param(scenario, 1, STR("Cargo"));
        EXPECT_EQ(cargo[STR("Net_DeliveryId")].AsInt(), -1);
        EXPECT_EQ(cargo[STR("Net_Payment")][STR("BaseValue")].AsInt(), 5000000000);
        // Net_Damage holds a float, so 0.1 comes back as 0.1f widened to double, not as the double
        // 0.1.
        EXPECT_EQ(cargo[STR("Net_Damage")].AsDouble(), static_cast<double>(0.1f));
        EXPECT_EQ(cargo[STR("Net_Weight")].AsDouble(), 1000.0);
        EXPECT_EQ(cargo[STR("Net_CargoKey")].AsString(), STR("Cargo_Logs"));
        // Members the scenario leaves out keep zero bytes.
        EXPECT_EQ(cargo[STR("Net_TimeLeftSeconds")].AsDouble(), 0.0);
        EXPECT_EQ(Param(scenario, 2, STR("SectionIndex")).AsInt(), 3);
        EXPECT_EQ(Param(scenario, 2, STR("LaptimeSeconds")).AsDouble(), 61.0);
        EXPECT_EQ(Param(scenario, 2, STR("TotalTimeSeconds")).AsDouble(), 0.0);
        // 4294967295 fits an unsigned 32-bit member, so it is stored whole.
        EXPECT_EQ(ValueRef::Of(scenario.Players[1].Character)[STR("Net_CharacterFlags")].AsUInt(), 4294967295u);
    }

    TEST_F(ScenarioLoad, StringsAndArraysTellNoneFromEmpty)
    {
        const auto scenario = Load(WithSteps(R"(
            {"player": "ada", "call": "ServerPickupCargo", "params": {"Cargo": {"Net_OwnerName": ""}}},
            {"player": "ada", "call": "ServerPickupCargo", "params": {"Cargo": {"Net_OwnerName": null}}},
            {"player": "ada", "call": "ServerPickupCargo", "params": {"Cargo": {}}},
            {"player": "ada", "call": "ServerCargoArrived", "params": {"Cargos": []}},
            {"player": "ada", "call": "ServerCargoArrived", "params": {"Cargos": null}},
            {"player": "ada", "call": "ServerCargoArrived", "params": {"Cargos": [null, {"Net_OwnerName": "Bo"}]}})"));

        const auto ownerName = [&](size_t step) { return Param(scenario, step, STR("Cargo"))[STR("Net_OwnerName")]; };
        // An empty string is a value and stays apart from null; a member set to null or left out
        // both read as null.
        EXPECT_FALSE(ownerName(0).IsNull());
        EXPECT_EQ(ownerName(0).AsString(), STR(""));
        EXPECT_TRUE(ownerName(1).IsNull());
        EXPECT_TRUE(ownerName(2).IsNull());

        // An empty array is not null; an array set to null is null, and a null element inside an
        // array is kept as a null entry.
        EXPECT_FALSE(Param(scenario, 3, STR("Cargos")).IsNull());
        EXPECT_EQ(Param(scenario, 3, STR("Cargos")).Num(), 0);
        EXPECT_TRUE(Param(scenario, 4, STR("Cargos")).IsNull());
        const auto cargos = Param(scenario, 5, STR("Cargos"));
        ASSERT_EQ(cargos.Num(), 2);
        EXPECT_TRUE(cargos[0].IsNull());
        EXPECT_EQ(cargos[1][STR("Net_OwnerName")].AsString(), STR("Bo"));
        // A call that leaves an object parameter out passes a null reference.
        const auto unset = Load(WithSteps(R"({"player": "ada", "call": "ServerDespawnCargo"})"));
        EXPECT_TRUE(Param(unset, 0, STR("Cargo")).IsNull());
    }

    TEST_F(ScenarioLoad, PlayersGuidsAndReferencesByName)
    {
        // A player's name given where a reference is expected is resolved to the object of that
        // player whose class the member needs: the character for SuspectCharacter and the seat's
        // Character, the controller for Server_LastMovementOwnerPC.
        const auto scenario = Load(WithSteps(R"(
            {"player": "bo", "call": "ServerSelectPolicePullOverPenaltyResponse", "params": {"SuspectCharacter": "ada"}},
            {"player": "ada", "call": "ServerPickupCargo", "params": {"Cargo": {"Server_LastMovementOwnerPC": "bo"}}},
            {"player": "ada", "call": "ServerEnterVehicle", "params": {"Vehicle": {"Net_Seats": [
                {"bHasCharacter": 1, "Character": "bo"}]}}})",
                                             std::string(Ada) + R"(, {"name": "bo", "guid": null,
                "character": {"Net_CVPlayerState": "ada", "Net_ResidentKey": "Resident_Bo"}})"));

        const auto& ada = scenario.Players[0];
        const auto& bo = scenario.Players[1];
        ASSERT_NE(ada.PlayerState, nullptr);
        const auto state = ValueRef::Of(ada.PlayerState);
        // The 32 hex digits are read as four 32-bit parts, so "00000001", "00000002", "00000003"
        // and "0000000a" give {1, 2, 3, 10}.
        EXPECT_EQ(state[STR("CharacterGuid")].AsGuid(), (GuidValue{1, 2, 3, 10}));
        EXPECT_EQ(state[STR("Net_AccountNickname")].AsString(), STR("Ada"));
        // The player's controller and character both point at its player state, through
        // PlayerState and, for the character, Net_CVPlayerState too.
        EXPECT_EQ(ValueRef::Of(ada.Controller)[STR("PlayerState")].AsObject(), ada.PlayerState);
        EXPECT_EQ(ValueRef::Of(ada.Character)[STR("PlayerState")].AsObject(), ada.PlayerState);
        EXPECT_EQ(ValueRef::Of(ada.Character)[STR("Net_CVPlayerState")].AsObject(), ada.PlayerState);

        // A null GUID gives no player state; the scenario may still point members elsewhere.
        EXPECT_EQ(bo.PlayerState, nullptr);
        EXPECT_EQ(ValueRef::Of(bo.Controller)[STR("PlayerState")].AsObject(), nullptr);
        // bo's character names ada in its own block, so its Net_CVPlayerState points at ada's
        // player state even though bo has none.
        EXPECT_EQ(ValueRef::Of(bo.Character)[STR("Net_CVPlayerState")].AsObject(), ada.PlayerState);
        EXPECT_EQ(ValueRef::Of(bo.Character)[STR("Net_ResidentKey")].AsString(), STR("Resident_Bo"));

        // A step is carried out through the controller of the player it names.
        EXPECT_EQ(scenario.Steps[0].Controller, bo.Controller);
        EXPECT_EQ(Param(scenario, 0, STR("SuspectCharacter")).AsObject(), ada.Character);
        EXPECT_EQ(Param(scenario, 1, STR("Cargo"))[STR("Server_LastMovementOwnerPC")].AsObject(), bo.Controller);
        EXPECT_EQ(Param(scenario, 2, STR("Vehicle"))[STR("Net_Seats")][0][STR("Character")].AsObject(), bo.Character);
    }

    TEST_F(ScenarioLoad, ComponentsLiveInTheirVehicleAndTheGameStateHoldsItsEvents)
    {
        // "$outer" builds the object that holds a component, here a vehicle with one part; a
        // component given without "$outer" has no outer. The game state's event list is filled
        // from "game_state".
        const auto scenario = Load(R"({
            "players": [{"name": "ada", "guid": "0000000100000002000000030000000A"}],
            "game_state": {"Net_EventSystem": {"Net_Events": [{"EventGuid": "E0000000000000000000000000000001"}]}},
            "steps": [
                {"player": "ada", "call": "ServerTowRequestArrived", "params": {"TowRequestComponent": {
                    "Net_Payment": -1, "$outer": {"Net_Parts": [{"Slot": 1, "Damage": 0.5}]}}}},
                {"player": "ada", "call": "ServerPassengerArrived", "params": {"PassengerComponent": {}}}
            ]})");

        auto* tow = Param(scenario, 0, STR("TowRequestComponent")).AsObject();
        EXPECT_EQ(ValueRef::Of(tow)[STR("Net_Payment")].AsInt(), -1);
        auto* vehicle = tow->GetOuterPrivate();
        ASSERT_NE(vehicle, nullptr);
        EXPECT_EQ(vehicle->GetClassPrivate(), Game.Vehicle);
        EXPECT_EQ(ValueRef::Of(vehicle)[STR("Net_Parts")][0][STR("Damage")].AsDouble(), 0.5);
        EXPECT_EQ(Param(scenario, 1, STR("PassengerComponent")).AsObject()->GetOuterPrivate(), nullptr);

        // Loading makes the game state and the police object findable by class name; the police
        // object exists even though this scenario has no "police" key.
        EXPECT_EQ(RC::Unreal::UObjectGlobals::FindFirstOf(STR("ACindervaleGameState")), scenario.GameState);
        const auto events = ValueRef::Of(scenario.GameState)[STR("Net_EventSystem")][STR("Net_Events")];
        ASSERT_EQ(events.Num(), 1);
        // The same reading of GUIDs: "E0000000", then two zero parts, then "00000001".
        EXPECT_EQ(events[0][STR("EventGuid")].AsGuid(), (GuidValue{0xE0000000, 0, 0, 1}));
        EXPECT_EQ(RC::Unreal::UObjectGlobals::FindFirstOf(STR("CindervalePolice")), scenario.Police);
    }

    // Each test runs in a process of its own, so the engine version can differ between them.
    struct EngineCase
    {
        int major;
        int minor;
        int vectorSize;
        VectorValue read;
        friend void PrintTo(const EngineCase& value, std::ostream* out) { *out << value.major << "." << value.minor; }
    };

    class ScenarioEngineVersion : public testing::TestWithParam<EngineCase>
    {
    };

    TEST_P(ScenarioEngineVersion, FixesTheVectorLayoutOfEveryType)
    {
        // The version is set before BuildGameModel, which fixes the vector layout when the model
        // is built; since each test runs in a process of its own, the setting does not leak into
        // other tests.
        RC::Unreal::Version::Major = GetParam().major;
        RC::Unreal::Version::Minor = GetParam().minor;
        const auto game = host::BuildGameModel();
        const auto scenario = host::LoadScenario(game, WithSteps(R"({"player": "ada", "call": "ServerTeleportVehicle",
            "params": {"AbsoluteLocation": {"X": 100.5, "Y": -100.5, "Z": 0.1}}})"));
        const auto location = (*scenario.Steps[0].Params)[STR("AbsoluteLocation")];
        // 4.27 gives 12-byte vectors, whose Z reads back as 0.1f, while 5.0 gives 24-byte vectors
        // that hold 0.1 exactly.
        EXPECT_EQ(location.Property()->GetElementSize(), GetParam().vectorSize);
        EXPECT_EQ(location.AsVector(), GetParam().read);
        // The character's location follows the same layout, which shows the version reaches types
        // other than the parameters.
        auto* character = game.Character->GetPropertyByName(STR("RelativeLocation"));
        EXPECT_EQ(character->GetElementSize(), GetParam().vectorSize);
    }

    INSTANTIATE_TEST_SUITE_P(Engines, ScenarioEngineVersion,
                             testing::Values(EngineCase{4, 27, 12, {100.5, -100.5, static_cast<double>(0.1f)}},
                                             EngineCase{5, 0, 24, {100.5, -100.5, 0.1}}));

    TEST_F(ScenarioLoad, DemoCallsEveryHookedFunctionAndRepeats)
    {
        std::ifstream file(CINDERVALE_SOURCE_DIR "/examples/scenarios/demo.json");
        std::stringstream text;
        text << file.rdbuf();
        const auto demo = Load(text.str());

        // Comparing sets shows that the demo calls every hooked function at least once and no
        // other function, whatever the order or the repeats.
        std::set<RC::StringType> called;
        for (const auto& step : demo.Steps)
        {
            called.insert(step.Function->GetName());
        }
        const auto& hooked = fixture::HookedFunctionNames();
        EXPECT_EQ(called, std::set<RC::StringType>(hooked.begin(), hooked.end()));
        EXPECT_TRUE(demo.Repeat);
    }

    // A faulty scenario and the exact what() text that loading it must throw.
    struct Mistake
    {
        const char* name;
        std::string json;
        const char* error;
        friend void PrintTo(const Mistake& value, std::ostream* out) { *out << value.name; }
    };

    class ScenarioMistake : public testing::TestWithParam<Mistake>
    {
    };

    TEST_P(ScenarioMistake, NamesThePlaceAndWhatIsWrong)
    {
        const auto game = host::BuildGameModel();
        try
        {
            // If loading succeeds, the test fails; an exception other than ScenarioError escapes
            // and fails the test too.
            host::LoadScenario(game, GetParam().json);
            FAIL() << "loaded";
        }
        catch (const host::ScenarioError& error)
        {
            EXPECT_STREQ(error.what(), GetParam().error);
        }
    }

    // Each message starts with the JSON path of the fault, with dots for keys and brackets for
    // indexes. For "Truncated", the text {"players": [ is 13 characters long, so the end is met at
    // column 14. The short GUID has 31 digits, and a wait must fit a non-negative 32-bit integer.
    INSTANTIATE_TEST_SUITE_P(
        Scenarios, ScenarioMistake,
        testing::Values(
            Mistake{"NotAnObject", "[]", "expected an object at the top level, got an array"},
            Mistake{"Truncated", "{\"players\": [", "line 1, column 14: incomplete JSON"},
            Mistake{"UnknownKey", R"({"player": []})",
                    R"(player: unknown key; a scenario takes "players", "game_state", "police", "repeat" and "steps")"},
            Mistake{"PlayerWithoutName", R"({"players": [{"guid": null}]})", R"(players[0]: a player needs a "name")"},
            Mistake{"TwoPlayersOfOneName", R"({"players": [{"name": "a", "guid": null}, {"name": "a", "guid": null}]})",
                    R"(players[1].name: another player is named "a")"},
            Mistake{"NicknameWithoutPlayerState", R"({"players": [{"name": "a", "guid": null, "nickname": "A"}]})",
                    "players[0].nickname: a player without a GUID has no player state to hold a nickname"},
            Mistake{"ShortGuid", R"({"players": [{"name": "a", "guid": "0000000100000002000000030000000"}]})",
                    R"(players[0].guid: expected a GUID (32 hexadecimal digits), or null for none, got "0000000100000002000000030000000")"},
            Mistake{"UnknownPlayerInStep", WithSteps(R"({"player": "zed", "call": "ServerAddPolicePlayer"})"),
                    R"(steps[0].player: no player is named "zed")"},
            Mistake{"StepWithoutCall", WithSteps(R"({"player": "ada"})"), R"(steps[0]: a step needs a "call")"},
            Mistake{"NegativeWait", WithSteps(R"({"wait_ms": -1, "player": "ada", "call": "ServerAddPolicePlayer"})"),
                    "steps[0].wait_ms: expected a whole number of milliseconds from 0 to 2147483647, got -1"},
            Mistake{"ByteOutOfRange",
                    WithSteps(R"({"player": "ada", "call": "ServerEnterVehicle", "params": {"SeatType": 256}})"),
                    "steps[0].params.SeatType: expected a byte (true, false or a whole number from 0 to 255), got 256"},
            Mistake{"FractionForAnInteger",
                    WithSteps(R"({"player": "ada", "call": "ServerEnterVehicle", "params": {"SeatIndex": 1.5}})"),
                    "steps[0].params.SeatIndex: expected a 32-bit integer (a whole number from -2147483648 to "
                    "2147483647), got 1.5"},
            Mistake{"UnknownMember",
                    WithSteps(R"({"player": "ada", "call": "ServerDespawnCargo", "params": {"Cargo": {"Colour": 1}}})"),
                    R"(steps[0].params.Cargo.Colour: CindervaleCargo has no member "Colour")"},
            Mistake{"UnknownStructMember",
                    WithSteps(R"({"player": "ada", "call": "ServerSignContract", "params": {"Contract": {"Amount": 1,
                        "CompletionPayment": {"Value": 5}}}})"),
                    R"(steps[0].params.Contract.CompletionPayment.Value: CindervaleMoney has no member "Value")"},
            Mistake{"PlayerNameForAVehicle",
                    WithSteps(R"({"player": "ada", "call": "ServerEnterVehicle", "params": {"Vehicle": "ada"}})"),
                    R"(steps[0].params.Vehicle: expected a reference to a CindervaleVehicle (null or an object of its members), got "ada")"},
            Mistake{"UnknownPlayerAsReference",
                    WithSteps(R"({"player": "ada", "call": "ServerSelectPolicePullOverPenaltyResponse",
                        "params": {"SuspectCharacter": "zed"}})"),
                    R"(steps[0].params.SuspectCharacter: no player is named "zed")"},
            Mistake{"OuterOfACargo",
                    WithSteps(R"({"player": "ada", "call": "ServerDespawnCargo", "params": {"Cargo": {"$outer": {}}}})"),
                    "steps[0].params.Cargo.$outer: CindervaleCargo objects have no outer object in the game"},
            Mistake{"ArrayElement",
                    WithSteps(R"({"player": "ada", "call": "ServerCargoArrived", "params": {"Cargos": [null, 3]}})"),
                    "steps[0].params.Cargos[1]: expected a reference to a CindervaleCargo (null or an object of its "
                    "members), got 3"},
            // A vector or quaternion names the key to mend: the first that is not one of its
            // own, then the first of its own that is missing or not a number.
            Mistake{"VectorWithoutAComponent",
                    WithSteps(R"({"player": "ada", "call": "ServerTeleportVehicle", "params": {"AbsoluteLocation":
                        {"X": 1}}})"),
                    R"(steps[0].params.AbsoluteLocation: expected a vector (an object with the numbers "X", "Y" and "Z"), got an object without "Y")"},
            Mistake{"VectorComponentNotANumber",
                    WithSteps(R"({"player": "ada", "call": "ServerTeleportVehicle", "params": {"AbsoluteLocation":
                        {"X": "far"}}})"),
                    R"(steps[0].params.AbsoluteLocation: expected a vector (an object with the numbers "X", "Y" and "Z"), got an object whose "X" is "far")"},
            Mistake{"VectorInLowerCase",
                    WithSteps(R"({"player": "ada", "call": "ServerTeleportVehicle", "params": {"AbsoluteLocation":
                        {"x": 1, "y": 2, "z": 3}}})"),
                    R"(steps[0].params.AbsoluteLocation: expected a vector (an object with the numbers "X", "Y" and "Z"), got an object with the key "x")"},
            Mistake{"VectorWithAFourthKey",
                    WithSteps(R"({"player": "ada", "call": "ServerTeleportVehicle", "params": {"AbsoluteLocation":
                        {"X": 1, "Y": 2, "Z": 3, "W": 4}}})"),
                    R"(steps[0].params.AbsoluteLocation: expected a vector (an object with the numbers "X", "Y" and "Z"), got an object with the key "W")"},
            Mistake{"QuaternionWithoutW",
                    WithSteps(R"({"player": "ada", "call": "ServerAddEvent", "params": {"Event": {"RaceSetup": {"Route":
                        {"Waypoints": [{"Rotation": {"X": 0, "Y": 0, "Z": 0}}]}}}}})"),
                    "steps[0].params.Event.RaceSetup.Route.Waypoints[0].Rotation: expected a quaternion (an object with "
                    "the numbers \"X\", \"Y\", \"Z\" and \"W\"), got an object without \"W\""},
            Mistake{"QuaternionComponentNotANumber",
                    WithSteps(R"({"player": "ada", "call": "ServerAddEvent", "params": {"Event": {"RaceSetup": {"Route":
                        {"Waypoints": [{"Rotation": {"W": 1, "Z": [], "Y": 0, "X": 0}}]}}}}})"),
                    "steps[0].params.Event.RaceSetup.Route.Waypoints[0].Rotation: expected a quaternion (an object with "
                    "the numbers \"X\", \"Y\", \"Z\" and \"W\"), got an object whose \"Z\" is an array"},
            Mistake{"RepeatWithoutWait",
                    R"({"players": [)" + std::string(Ada) +
                        R"(], "repeat": true, "steps": [{"player": "ada", "call": "ServerAddPolicePlayer"}]})",
                    R"(repeat: a repeating scenario needs a step whose "wait_ms" is above 0)"}),
        [](const auto& info) { return std::string(info.param.name); });

    // The player is driven by explicit time points, with no real waiting.
    TEST(ScenarioPlayer, PlaysStepsInOrderEachAfterItsWaitAndRepeats)
    {
        const auto game = host::BuildGameModel();
        const auto scenario = host::LoadScenario(game, WithSteps(R"(
            {"wait_ms": 100, "player": "ada", "call": "ServerAddPolicePlayer"},
            {"player": "ada", "call": "ServerRemovePolicePlayer"},
            {"wait_ms": 50, "player": "ada", "call": "ServerResetVehicleAt"})"));
        const auto repeating = host::LoadScenario(game, R"({"players": [)" + std::string(Ada) + R"(], "repeat": true,
            "steps": [{"wait_ms": 10, "player": "ada", "call": "ServerAddPolicePlayer"}]})");

        std::vector<std::string> calls;
        for (const auto* name : {"ServerAddPolicePlayer", "ServerRemovePolicePlayer", "ServerResetVehicleAt"})
        {
            // A hook is registered on each function the steps call, so every function the player
            // calls records its name.
            RC::Unreal::UObjectGlobals::RegisterHook(
                fixture::HookedFunctionPath(RC::StandIn::FromUtf8(name)),
                [&calls, name](RC::Unreal::UnrealScriptFunctionCallableContext&, void*) { calls.push_back(name); }, {},
                nullptr);
        }

        using namespace std::chrono_literals;
        // A default time point serves as the start; only the offsets from it matter.
        const host::ScenarioPlayer::Clock::time_point start{};
        host::ScenarioPlayer player(scenario);
        player.Start(start);
        // PlayDue plays every step that is due and returns when the next one is due, or nullopt
        // when none is left; at 99 ms nothing is due yet.
        EXPECT_EQ(player.PlayDue(start + 99ms), start + 100ms);
        EXPECT_TRUE(calls.empty());
        // A wait counts from when the step before it was played, here 5 ms late.
        EXPECT_EQ(player.PlayDue(start + 105ms), start + 155ms);
        EXPECT_EQ(calls, (std::vector<std::string>{"ServerAddPolicePlayer", "ServerRemovePolicePlayer"}));
        // The last step plays at 155 ms, and nothing is left to schedule.
        EXPECT_EQ(player.PlayDue(start + 155ms), std::nullopt);
        EXPECT_EQ(calls.back(), "ServerResetVehicleAt");
        // Once the scenario is finished, later calls play nothing more.
        EXPECT_EQ(player.PlayDue(start + 1h), std::nullopt);
        EXPECT_EQ(calls.size(), 3u);

        calls.clear();
        host::ScenarioPlayer again(repeating);
        again.Start(start);
        // The round restarts after its last step: the play at 10 ms schedules 20 ms, and the late
        // play at 25 ms schedules 35 ms, which makes two calls.
        EXPECT_EQ(again.PlayDue(start + 10ms), start + 20ms);
        EXPECT_EQ(again.PlayDue(start + 25ms), start + 35ms);
        EXPECT_EQ(calls.size(), 2u);
    }
} // namespace
