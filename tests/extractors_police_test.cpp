/*
 * Tests the police extractors in two ways: through the registered player-controller hooks, and by
 * running them directly through the harness. PoliceGame supplies a controller class with four
 * functions: one with the real parameters for each extractor, one with only the warning flag, and
 * one with none, so each extractor can be driven down its missing-property paths. Hook tests call
 * RegisterPlayerControllerHooks before ProcessEvent and then read the single queued event. Direct
 * runs check the extractor's return value, its JSON and the exact log lines captured while it
 * runs.
 */
#include "extractors/PoliceExtractors.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // WarningOnly lets the penalty extractor run on a function without SuspectCharacter, and
    // NoParameters gives each extractor a function where its parameter lookup fails.
    fixture::PlayerControllerFixture PoliceGame()
    {
        return fixture::BuildPlayerController({
            {STR("ServerArrivedAtPolicePatrolPoint"), {{STR("PatrolPointId"), Type::Int32()}}},
            {STR("ServerSelectPolicePullOverPenaltyResponse"),
             {{STR("bWarningOnly"), Type::Bool()}, {STR("SuspectCharacter"), Type::Object()}}},
            {STR("WarningOnly"), {{STR("bWarningOnly"), Type::Bool()}}},
            {STR("NoParameters")},
        });
    }


    // A suspect class with the three members the expected SuspectCharacter JSON is built from;
    // Net_CVPlayerState points at the player-state object that supplies CharacterGuid and
    // AccountNickname.
    UClass* SuspectClass()
    {
        return ClassBuilder(fixture::GamePackage, STR("SuspectCharacter"))
            .Add(STR("Net_ResidentKey"), Type::Name())
            .Add(STR("Net_CVPlayerState"), Type::Object())
            .Add(STR("Net_CharacterFlags"), Type::UInt32())
            .Build();
    }

    // The three ways the opening fails, each after the start line.
    void ExpectFailures(const fixture::PlayerControllerFixture& game, const HookDataExtractor& extractor,
                        const RC::CharType* function, const RC::StringType& hook, const RC::StringType& parameter)
    {
        // Every failing case logs this start line at level 2 before a level 3 error line, so the
        // expected log is exactly these two lines.
        const LogLine start{2, hook + STR(": starting extraction\n")};
        // Case 0 clears both ways of finding the executing function, case 1 uses a function
        // without the parameter, and case 2 leaves the frame's locals unset, so the parameter is
        // found but its value pointer is null.
        const std::vector<std::pair<const RC::CharType*, FrameShape>> shapes = {
            {function, {.NativeFunctionSet = false, .FunctionBeforeCode = false}},
            {STR("NoParameters"), {}},
            {function, {.LocalsSet = false}},
        };
        // Kept in step with shapes, so lines[i] is the error expected from shapes[i].
        const std::vector<RC::StringType> lines = {
            hook + STR(": FunctionBeingExecuted is null\n"),
            hook + STR(": ") + parameter + STR(" property not found\n"),
            hook + STR(": ") + parameter + STR(" value ptr is null\n"),
        };
        for (size_t index = 0; index < shapes.size(); ++index)
        {
            // Built from the case's own function; no value is set, since every case fails before a
            // value is read.
            ParamBlock params(game.Function(shapes[index].first));
            LogCapture log;
            const auto run = fixture::RunExtractor(extractor, game.NewController(GuidValue{}),
                                                   game.Function(shapes[index].first), params, shapes[index].second);
            // A false result means the event is dropped; the case index in the message shows which
            // shape failed.
            EXPECT_FALSE(run.result) << "case " << index;
            EXPECT_EQ(log.Lines(), (std::vector<LogLine>{start, {3, lines[index]}})) << "case " << index;
        }
    }

    TEST(ExtractArrivedAtPolicePatrolPoint, WritesTheSignedIdThroughTheHook)
    {
        auto game = PoliceGame();
        // Registering the hooks makes ProcessEvent reach the extractor, which queues the event
        // that QueuedEvents returns.
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerArrivedAtPolicePatrolPoint"));
        ParamBlock params(function);
        // -1 checks that the id is written as a signed int32, not as 4294967295.
        params[STR("PatrolPointId")].Set(-1);

        LogCapture log;
        // The controller guid {4,0,0,0} is written as four 8-digit hex groups: 00000004 followed
        // by 24 zeros.
        ProcessEvent(game.NewController(GuidValue{4, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  R"({"CharacterGuid":"00000004000000000000000000000000","PatrolPointId":-1})");
        // The hook's own start line has no trailing newline, unlike the extractor's lines.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                                   {2, STR("Start of hook ServerArrivedAtPolicePatrolPoint")},
                                   {2, STR("ServerArrivedAtPolicePatrolPoint: starting extraction\n")},
                                   {2, STR("ServerArrivedAtPolicePatrolPoint: PatrolPointId=-1\n")},
                               }));
    }

    TEST(ExtractArrivedAtPolicePatrolPoint, DropsTheEventWithItsLines)
    {
        ExpectFailures(PoliceGame(), ExtractArrivedAtPolicePatrolPoint, STR("ServerArrivedAtPolicePatrolPoint"),
                       STR("ServerArrivedAtPolicePatrolPoint"), STR("PatrolPointId"));
    }

    TEST(ExtractSelectPolicePullOverPenaltyResponse, WritesTheWarningFlagFromItsByte)
    {
        auto game = PoliceGame();
        auto* function = game.Function(STR("WarningOnly"));
        // Bytes 1, 0 and 2 cover true, false and a nonzero value other than 1. The JSON reads any
        // nonzero byte as true, while the log shows the raw byte, so 2 logs bWarningOnly=2.
        for (const auto& [byte, json] : std::vector<std::pair<int, const char*>>{{1, "true"}, {0, "false"}, {2, "true"}})
        {
            ParamBlock params(function);
            params[STR("bWarningOnly")].Set(byte);
            LogCapture log;
            // Run directly rather than through the hook, the expected CharacterGuid is PLAYER.
            // WarningOnly has no SuspectCharacter, so the JSON has just two keys.
            const auto run = fixture::RunExtractor(ExtractSelectPolicePullOverPenaltyResponse,
                                                   game.NewController(GuidValue{}), function, params);
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.Json(), std::string(R"({"CharacterGuid":"PLAYER","bWarningOnly":)") + json + "}");
            EXPECT_EQ(log.Lines(),
                      (std::vector<LogLine>{
                          {2, STR("ServerSelectPolicePullOverPenaltyResponse: starting extraction\n")},
                          {2, STR("ServerSelectPolicePullOverPenaltyResponse: bWarningOnly=") +
                                  RC::StringType(1, static_cast<RC::CharType>(u'0' + byte)) + STR("\n")},
                      }));
        }
    }

    TEST(ExtractSelectPolicePullOverPenaltyResponse, DescribesTheSuspectThroughTheHook)
    {
        auto game = PoliceGame();
        auto* suspectClass = SuspectClass();
        auto* state = NewObject(game.playerStateClass);
        // The guid and nickname live on the player state, not the suspect; the expected JSON lifts
        // them into SuspectCharacter, with the nickname under the key AccountNickname.
        ValueRef::Of(state)[STR("CharacterGuid")].Set(GuidValue{0xA, 0xB, 0xC, 0xD});
        ValueRef::Of(state)[STR("Net_AccountNickname")].Set(STR("Nick"));
        auto* suspect = NewObject(suspectClass);
        ValueRef::Of(suspect)[STR("Net_ResidentKey")].Set(STR("Resident_7"));
        ValueRef::Of(suspect)[STR("Net_CVPlayerState")].Set(state);
        // All bits set checks that the flags are written unsigned: 0xFFFFFFFF appears as
        // 4294967295, not -1.
        ValueRef::Of(suspect)[STR("Net_CharacterFlags")].Set(0xFFFFFFFFu);

        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerSelectPolicePullOverPenaltyResponse"));
        ParamBlock params(function);
        params[STR("SuspectCharacter")].Set(suspect);
        // bWarningOnly is never set in this block, and the JSON shows it as false.
        ProcessEvent(game.NewController(GuidValue{5, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  R"({"CharacterGuid":"00000005000000000000000000000000","bWarningOnly":false,)"
                  R"("SuspectCharacter":{"Net_ResidentKey":"Resident_7","CharacterGuid":"0000000A0000000B0000000C0000000D",)"
                  R"("AccountNickname":"Nick","Net_CharacterFlags":4294967295}})");
    }

    TEST(ExtractSelectPolicePullOverPenaltyResponse, WritesWhatCanBeReadOfTheSuspect)
    {
        auto game = PoliceGame();
        auto* suspectClass = SuspectClass();
        // A player-state class holding only a nickname, so the state has no CharacterGuid member
        // to read.
        auto* nicknameOnly = ClassBuilder(fixture::GamePackage, STR("NicknameOnlyState"))
                                 .Add(STR("Net_AccountNickname"), Type::String())
                                 .Build();
        // Every suspect gets the same resident key and flags 3, so the suspect cases differ only
        // in their state object.
        auto suspectWith = [&](UObject* state) {
            auto* suspect = NewObject(suspectClass);
            ValueRef::Of(suspect)[STR("Net_ResidentKey")].Set(STR("Resident_7"));
            ValueRef::Of(suspect)[STR("Net_CVPlayerState")].Set(state);
            ValueRef::Of(suspect)[STR("Net_CharacterFlags")].Set(3u);
            return suspect;
        };
        auto* namedState = NewObject(nicknameOnly);
        ValueRef::Of(namedState)[STR("Net_AccountNickname")].Set(STR("Nick"));
        // A player state whose guid and nickname are never set.
        auto* guidOnlyState = NewObject(game.playerStateClass);

        struct Case
        {
            const RC::CharType* function;
            UObject* suspect;
            const char* expected; // the suspect object; null: no "SuspectCharacter"
        };
        // Case 0 runs on WarningOnly, which has no SuspectCharacter, and case 1 has the parameter
        // but no object; both leave the key out. Cases 2 to 4 drop the state, keep only its
        // nickname, or keep only its guid, which is written as 32 zeros while the unset nickname
        // is left out. Case 5 uses an object of a class with no members, giving an empty
        // SuspectCharacter object.
        const std::vector<Case> cases = {
            {STR("WarningOnly"), nullptr, nullptr},
            {STR("ServerSelectPolicePullOverPenaltyResponse"), nullptr, nullptr},
            {STR("ServerSelectPolicePullOverPenaltyResponse"), suspectWith(nullptr),
             R"({"Net_ResidentKey":"Resident_7","Net_CharacterFlags":3})"},
            {STR("ServerSelectPolicePullOverPenaltyResponse"), suspectWith(namedState),
             R"({"Net_ResidentKey":"Resident_7","AccountNickname":"Nick","Net_CharacterFlags":3})"},
            {STR("ServerSelectPolicePullOverPenaltyResponse"), suspectWith(guidOnlyState),
             R"({"Net_ResidentKey":"Resident_7","CharacterGuid":"00000000000000000000000000000000","Net_CharacterFlags":3})"},
            {STR("ServerSelectPolicePullOverPenaltyResponse"),
             NewObject(ClassBuilder(fixture::GamePackage, STR("Bystander")).Build()), "{}"},
        };
        for (size_t index = 0; index < cases.size(); ++index)
        {
            const auto& c = cases[index];
            auto* function = game.Function(c.function);
            ParamBlock params(function);
            // Case 0's function has no SuspectCharacter member, so the parameter is set only when
            // the case has a suspect.
            if (c.suspect)
            {
                params[STR("SuspectCharacter")].Set(c.suspect);
            }
            const auto run = fixture::RunExtractor(ExtractSelectPolicePullOverPenaltyResponse,
                                                   game.NewController(GuidValue{}), function, params);
            // Every case succeeds: missing suspect data shrinks the JSON but does not drop the
            // event.
            EXPECT_TRUE(run.result) << "case " << index;
            EXPECT_EQ(run.Json(), std::string(R"({"CharacterGuid":"PLAYER","bWarningOnly":false)") +
                                      (c.expected ? std::string(R"(,"SuspectCharacter":)") + c.expected : "") + "}")
                << "case " << index;
        }
    }

    TEST(ExtractSelectPolicePullOverPenaltyResponse, DropsTheEventWithItsLines)
    {
        // On NoParameters the error names bWarningOnly, not SuspectCharacter. The log prefix stays
        // ServerSelectPolicePullOverPenaltyResponse even though the frame runs WarningOnly.
        ExpectFailures(PoliceGame(), ExtractSelectPolicePullOverPenaltyResponse, STR("WarningOnly"),
                       STR("ServerSelectPolicePullOverPenaltyResponse"), STR("bWarningOnly"));
    }
} // namespace
