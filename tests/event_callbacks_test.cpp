#include "hooks/EventCallbacks.hpp"
#include "hooks/EventQueue.hpp"
#include "hooks/HookManager.hpp"
#include "util/TextConversion.hpp"
#include "util/UnixTime.hpp"

#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace RC::StandIn;
using RC::Unreal::UnrealScriptFunctionCallableContext;
namespace json = boost::json;

namespace
{
    class EventWrapper : public testing::Test
    {
    protected:
        void SetUp() override
        {
            game = fixture::BuildPlayerController({{STR("ServerJump")}, {STR("ServerLand")}});
            HookManager::RegisterPlayerEventHook(fixture::HookedFunctionPath(STR("ServerJump")), "ServerJump",
                                                 [this](UnrealScriptFunctionCallableContext& context, json::object& data) {
                                                     return extractor(context, data);
                                                 });
            HookManager::RegisterPlayerEventPostHook(fixture::HookedFunctionPath(STR("ServerLand")), "ServerLand",
                                                     [this](UnrealScriptFunctionCallableContext& context, json::object& data) {
                                                         return extractor(context, data);
                                                     });
            // Cleared after the registrations, so each test's log checks see only the lines of its
            // own calls.
            log.Clear();
        }

        // Runs the function through ProcessEvent with no parameters, the path on which the
        // registered hooks fire.
        void Call(RC::Unreal::UObject* controller, const char16_t* function)
        {
            controller->ProcessEvent(game.Function(function), nullptr);
        }

        fixture::PlayerControllerFixture game{};
        // The default accepts and adds nothing, so data holds only the CharacterGuid the wrapper
        // puts in.
        HookDataExtractor extractor = [](UnrealScriptFunctionCallableContext&, json::object&) { return true; };
        LogCapture log;
    };
} // namespace

TEST_F(EventWrapper, AHookedCallBecomesANumberedEventWithTheExtractorsKeysAfterTheGuid)
{
    // The wrapper has put CharacterGuid in first. Writing that key again replaces its value
    // without moving it, and the second "Height" overwrites 3 in place. The result is
    // {"CharacterGuid":"kept in first place","Height":4}.
    extractor = [](UnrealScriptFunctionCallableContext&, json::object& data) {
        data["Height"] = 3;
        data["CharacterGuid"] = "kept in first place";
        data["Height"] = 4;
        return true;
    };
    auto* controller = game.NewController(GuidValue{1, 2, 3, 4});
    const int64_t before = CurrentUnixTime();
    Call(controller, STR("ServerJump"));
    // Two calls, so the event read back at index 1 is the second one, with _seq 2.
    Call(controller, STR("ServerJump"));

    const auto events = EventQueue::Instance().GetEventsSince(0);
    ASSERT_EQ(events.size(), 2u);
    const auto& event = events[1].event;
    const int64_t timestamp = event.at("timestamp").as_int64();
    // The timestamp is whole seconds of Unix time, bracketed by readings taken before and after
    // the calls.
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, CurrentUnixTime());
    EXPECT_EQ(json::serialize(event), R"({"hook":"ServerJump","timestamp":)" + std::to_string(timestamp) +
                                          R"(,"data":{"CharacterGuid":"kept in first place","Height":4},"_seq":2})");
    // One start line per call and nothing more: a successful event adds no line of its own.
    EXPECT_EQ(log.Texts(), (std::vector<RC::StringType>{STR("Start of hook ServerJump"), STR("Start of hook ServerJump")}));
}

TEST_F(EventWrapper, AnEmptyExtractorLeavesTheGuidAlone)
{
    // An empty extractor on a second hook of ServerLand: it still enqueues, with the GUID as its
    // only data.
    HookManager::RegisterPlayerEventHook(fixture::HookedFunctionPath(STR("ServerLand")), "Landing", {});
    Call(game.NewController(GuidValue{0, 0, 0, 0}), STR("ServerLand"));
    // The post-hook registered in SetUp runs too, after the body; its event comes second.
    const auto events = EventQueue::Instance().GetEventsSince(0);
    ASSERT_EQ(events.size(), 2u);
    // A GUID of zeros still counts as found and prints as 32 zero digits.
    EXPECT_EQ(json::serialize(events[0].event.at("data")), R"({"CharacterGuid":"00000000000000000000000000000000"})");
    EXPECT_EQ(events[0].event.at("hook"), "Landing");
    EXPECT_EQ(events[1].event.at("hook"), "ServerLand");
}

TEST_F(EventWrapper, GuidTextIsTheFourWordsInUpperCaseHex)
{
    Call(game.NewController(GuidValue{1, 2, 3, 4}), STR("ServerJump"));
    // Each 32-bit word becomes eight upper-case hex digits with leading zeros, in order, so 0x7
    // ends the text as 00000007.
    Call(game.NewController(GuidValue{0xDEADBEEF, 0x0000ABCD, 0xFFFF0000, 0x7}), STR("ServerJump"));
    const auto events = EventQueue::Instance().GetEventsSince(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.at("data").at("CharacterGuid"), "00000001000000020000000300000004");
    EXPECT_EQ(events[1].event.at("data").at("CharacterGuid"), "DEADBEEF0000ABCDFFFF000000000007");
}

TEST_F(EventWrapper, NoGuidMeansNoEventAndNoNumberUsed)
{
    bool extractorCalled = false;
    // The assignment's value is true, so the extractor would report success if it were ever
    // reached.
    extractor = [&](UnrealScriptFunctionCallableContext&, json::object&) { return extractorCalled = true; };

    // The four ways to miss the GUID: no hooked object, an object without "PlayerState", a null
    // player state, and a player state whose own class lacks "CharacterGuid" (a super class's
    // member does not count).
    auto* looseController = ClassBuilder(fixture::GamePackage, STR("LooseController")).Add(STR("PlayerState"), Type::Object()).Build();
    auto* derivedState = ClassBuilder(fixture::GamePackage, STR("DerivedState")).Super(game.playerStateClass).Build();
    auto* loose = NewObject(looseController);
    ValueRef::Of(loose)[STR("PlayerState")].Set(NewObject(derivedState));
    auto* stateless = NewObject(ClassBuilder(fixture::GamePackage, STR("Spectator")).Build());

    LogCapture capture;
    // The callbacks are called directly with a hand-built context, which lets the hooked object be
    // null. Each of the four contexts goes once through the pre-callback and once through the
    // post-callback.
    for (auto* context : {static_cast<RC::Unreal::UObject*>(nullptr), stateless, game.NewController(std::nullopt), loose})
    {
        RC::Unreal::FFrame frame;
        UnrealScriptFunctionCallableContext call{context, frame, nullptr};
        PlayerEventCallback("ServerJump", extractor, call, nullptr);
        PlayerEventPostCallback("ServerLand", extractor, call, nullptr);
    }
    EXPECT_FALSE(extractorCalled);
    EXPECT_TRUE(EventQueue::Instance().GetAllEvents().empty());
    // Every miss still logs its start line and then a level-3 warning, four of each per callback
    // kind.
    EXPECT_EQ(capture.Count(STR("Start of hook ServerJump")), 4u);
    EXPECT_EQ(capture.Count(STR("Start of post-hook ServerLand")), 4u);
    EXPECT_EQ(capture.StartingWith(STR("Could not get CharacterGuid for hook ServerJump")),
              std::vector<LogLine>(4, {3, STR("Could not get CharacterGuid for hook ServerJump")}));
    EXPECT_EQ(capture.Count(STR("Could not get CharacterGuid for post-hook ServerLand")), 4u);

    Call(game.NewController(GuidValue{1, 1, 1, 1}), STR("ServerJump"));
    // The first event that does get through has _seq 1, so the four misses took no number.
    EXPECT_EQ(EventQueue::Instance().GetEventsSince(0).at(0).seq, 1u);
}

TEST_F(EventWrapper, AFalseOrThrowingExtractorDropsTheEventWithItsLine)
{
    auto* controller = game.NewController(GuidValue{1, 2, 3, 4});
    // Each case pairs an extractor with the exact log lines, levels included, expected from one
    // ServerJump call and one ServerLand call.
    struct Case
    {
        HookDataExtractor extractor;
        std::vector<LogLine> lines;
    };
    const std::vector<Case> cases = {
        {[](UnrealScriptFunctionCallableContext&, json::object& data) {
             // The partial key written before returning false must not reach any event.
             data["Partial"] = true;
             return false;
         },
         {{2, STR("Start of hook ServerJump")},
          {2, STR("Data extraction failed or was aborted for hook ServerJump")},
          {2, STR("Start of post-hook ServerLand")},
          {2, STR("Data extraction failed or was aborted for post-hook ServerLand")}}},
        {[](UnrealScriptFunctionCallableContext&, json::object&) -> bool { return !Utf8ToWide("\xC3").empty(); },
         {{2, STR("Start of hook ServerJump")},
          {4, STR("Exception in data extractor for hook ServerJump: bad conversion")},
          {2, STR("Start of post-hook ServerLand")},
          {4, STR("Exception in data extractor for post-hook ServerLand: bad conversion")}}},
    };
    // The log is cleared per case so each case is compared on its own. The queue is checked once
    // at the end, since no case may enqueue. In the second case the conversion throws, and its
    // message follows the hook name in a level-4 line.
    for (const auto& c : cases)
    {
        extractor = c.extractor;
        log.Clear();
        Call(controller, STR("ServerJump"));
        Call(controller, STR("ServerLand"));
        EXPECT_EQ(log.Lines(), c.lines);
    }
    EXPECT_TRUE(EventQueue::Instance().GetAllEvents().empty());
}

TEST_F(EventWrapper, TheTimestampIsTakenBeforeTheExtractorRuns)
{
    const int64_t before = CurrentUnixTime();
    // Sleeping 1.1 s moves the clock by at least one whole second. A call starting at 100.9 s ends
    // past 102.0 s, so a stamp taken before the extractor reads 100, which is within before + 1
    // and below the later reading of 102. A stamp taken after the sleep would equal 102 and fail
    // the second check.
    extractor = [](UnrealScriptFunctionCallableContext&, json::object&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return true;
    };
    Call(game.NewController(GuidValue{1, 2, 3, 4}), STR("ServerJump"));
    const auto events = EventQueue::Instance().GetEventsSince(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].event.at("timestamp").as_int64(), before + 1);
    EXPECT_LT(events[0].event.at("timestamp").as_int64(), CurrentUnixTime());
}

TEST_F(EventWrapper, ThePostHookEventIsBuiltAfterTheGameFunctionRan)
{
    bool bodyRan = false;
    // A class of its own whose body records that it ran, so the post-hook's extractor can report
    // what it sees.
    auto* cls = ClassBuilder(fixture::GamePackage, STR("Racer"))
                    .Add(STR("PlayerState"), Type::Object(game.playerStateClass))
                    .Function(STR("ServerFinish"), {}, [&](RC::Unreal::UObject*, RC::Unreal::FFrame&, void*) { bodyRan = true; })
                    .Build();
    HookManager::RegisterPlayerEventPostHook(STR("/Script/Cindervale.Racer:ServerFinish"), "ServerFinish",
                                             [&](UnrealScriptFunctionCallableContext&, json::object& data) {
                                                 // Read when the extractor runs; true in the event
                                                 // shows the post-hook ran after the body.
                                                 data["BodyRan"] = bodyRan;
                                                 return true;
                                             });
    auto* racer = NewObject(cls);
    // The Racer borrows the player state of a controller that has a GUID, so the post-hook finds a
    // CharacterGuid and builds the event.
    ValueRef::Of(racer)[STR("PlayerState")].Set(ValueRef::Of(game.NewController(GuidValue{9, 9, 9, 9}))[STR("PlayerState")].AsObject());
    racer->ProcessEvent(cls->FindFunctionByName(STR("ServerFinish")), nullptr);
    EXPECT_EQ(EventQueue::Instance().GetAllEvents().at(0).at("data").at("BodyRan"), true);
}
