/*
 * Tests the race-event extractors in two ways. Some tests call an extractor directly through
 * fixture::RunExtractor and inspect its result flag and JSON. Others register the
 * player-controller hooks, call ProcessEvent, and inspect the events queued by the hook wrapper
 * along with the log lines it writes. RaceGame supplies a player controller whose functions carry
 * the race parameters. It also supplies reduced functions (EventGuidOnly, OpaqueEvent,
 * NoParameters) that show how each extractor handles missing or unreadable parameters. GameEvents
 * attaches a game state whose event system holds the list that ExtractChangeEventState searches.
 */
#include "extractors/RaceEventExtractors.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // A small race-event structure: the object's schema is covered on its own.
    UScriptStruct* EventType()
    {
        // The event type has exactly the three members the tests set; the expected JSON lists them
        // in this order, which is the order they are added here.
        return StructBuilder(fixture::GamePackage, STR("RaceEvent"))
            .Add(STR("EventGuid"), Type::Guid())
            .Add(STR("EventName"), Type::String())
            .Add(STR("State"), Type::Byte())
            .Build();
    }

    // The event member is declared before game, so it is initialised first; game's ServerAddEvent
    // parameter refers to it through Type::Struct(event). Swapping the two declarations would
    // build that parameter from an uninitialised pointer.
    struct RaceGame
    {
        UScriptStruct* event = EventType();
        fixture::PlayerControllerFixture game = fixture::BuildPlayerController({
            {STR("ServerAddEvent"), {{STR("Event"), Type::Struct(event)}}},
            {STR("ServerChangeEventState"), {{STR("EventGuid"), Type::Guid()}, {STR("EventState"), Type::Byte()}}},
            {STR("ServerPassedRaceSection"),
             {{STR("EventGuid"), Type::Guid()},
              {STR("SectionIndex"), Type::Int32()},
              {STR("TotalTimeSeconds"), Type::Float()},
              {STR("LaptimeSeconds"), Type::Float()}}},
            {STR("ServerRemoveEvent"), {{STR("EventGuid"), Type::Guid()}}},
            {STR("ServerJoinEvent"), {{STR("EventGuid"), Type::Guid()}}},
            {STR("ServerLeaveEvent"), {{STR("EventGuid"), Type::Guid()}}},
            {STR("EventGuidOnly"), {{STR("EventGuid"), Type::Guid()}}},
            {STR("OpaqueEvent"), {{STR("Event"), Type::OpaqueStruct(32)}}},
            {STR("NoParameters")},
        });

        // Runs one extractor on one of the controller's functions, with all parameters zeroed
        // except EventGuid. Runs made this way show CharacterGuid "PLAYER" in their JSON whatever
        // the controller's GUID, while runs through ProcessEvent show the controller's GUID.
        fixture::ExtractorRun Run(const HookDataExtractor& extractor, const RC::CharType* function, const GuidValue& guid,
                                  FrameShape shape = {}) const
        {
            ParamBlock params(game.Function(function));
            // Functions such as NoParameters and OpaqueEvent declare no EventGuid, so the GUID is
            // written only when the function has that parameter.
            if (game.Function(function)->GetPropertyByName(STR("EventGuid")))
            {
                params[STR("EventGuid")].Set(guid);
            }
            return fixture::RunExtractor(extractor, game.NewController(GuidValue{}), game.Function(function), params, shape);
        }
    };

    // The game state's event list, as the game keeps it.
    struct GameEvents
    {
        // Object whose Net_EventSystem member points at eventSystem.
        UObject* gameState;
        // Object that owns the Net_Events array of event structs.
        UObject* eventSystem;

        // The event system's array element type is the caller's event struct, so a test can pass a
        // struct without EventGuid and see the search fail.
        explicit GameEvents(UScriptStruct* eventType)
        {
            auto* systemClass = ClassBuilder(fixture::GamePackage, STR("EventSystem"))
                                    .Add(STR("Net_Events"), Type::Array(Type::Struct(eventType)))
                                    .Build();
            auto* stateClass = ClassBuilder(fixture::GamePackage, STR("CindervaleGameState"))
                                   .Add(STR("Net_EventSystem"), Type::Object())
                                   .Build();
            eventSystem = NewObject(systemClass);
            gameState = NewObject(stateClass);
            ValueRef::Of(gameState)[STR("Net_EventSystem")].Set(eventSystem);
            // Starts with an empty but present list. Later tests tell this apart from a list whose
            // storage was cleared with Set(nullptr).
            Events().SetNum(0);
        }

        ValueRef Events() const { return ValueRef::Of(eventSystem)[STR("Net_Events")]; }

        // Appends at the end, so calls to Add set the search order; ExtractChangeEventState
        // returns the first match in that order.
        void Add(const GuidValue& guid, const RC::CharType* name, int state) const
        {
            auto event = Events().Add();
            event[STR("EventGuid")].Set(guid);
            event[STR("EventName")].Set(name);
            event[STR("State")].Set(state);
        }
    };

    // Serialises only the "data" member of a queued event, so assertions compare its exact key
    // order and number formatting.
    std::string DataOf(const boost::json::value& event) { return boost::json::serialize(event.at("data")); }

    // Goes through the registered hook, so the JSON is what actually gets queued. The controller
    // GUID {8,0,0,0} is printed as four 8-digit uppercase hex words, giving "00000008" followed by
    // three "00000000". The Event struct is copied member by member under the schema names.
    TEST(ExtractAddEvent, WritesTheCallsEventThroughTheHook)
    {
        RaceGame world;
        RegisterPlayerControllerHooks();
        auto* function = world.game.Function(STR("ServerAddEvent"));
        ParamBlock params(function);
        params[STR("Event")][STR("EventGuid")].Set(GuidValue{1, 2, 3, 4});
        params[STR("Event")][STR("EventName")].Set(STR("Harbour Sprint"));
        params[STR("Event")][STR("State")].Set(1);
        ProcessEvent(world.game.NewController(GuidValue{8, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(DataOf(events[0]), R"({"CharacterGuid":"00000008000000000000000000000000","Event":)"
                                     R"({"EventGuid":"00000001000000020000000300000004","EventName":"Harbour Sprint","State":1}})");
    }

    // Event members are looked up by name. A struct with none of EventGuid, EventName or State
    // still succeeds and yields an empty Event object.
    TEST(ExtractAddEvent, WritesAnEmptyEventForATypeWithoutSchemaMembers)
    {
        auto* unrelated = StructBuilder(fixture::GamePackage, STR("Unrelated")).Add(STR("Other"), Type::Int32()).Build();
        auto game = fixture::BuildPlayerController({{STR("ServerAddEvent"), {{STR("Event"), Type::Struct(unrelated)}}}});
        ParamBlock params(game.Function(STR("ServerAddEvent")));
        const auto run =
            fixture::RunExtractor(ExtractAddEvent, game.NewController(GuidValue{}), game.Function(STR("ServerAddEvent")), params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","Event":{}})");
    }

    // When the extractor fails, the wrapper queues nothing and logs the start line, then a failure
    // line, both at level 2.
    TEST(ExtractAddEvent, WithoutTheEventParameterTheWrapperDropsTheEvent)
    {
        auto game = fixture::BuildPlayerController({{STR("ServerAddEvent")}});
        RegisterPlayerControllerHooks();
        LogCapture log;
        ParamBlock params(game.Function(STR("ServerAddEvent")));
        ProcessEvent(game.NewController(GuidValue{}), game.Function(STR("ServerAddEvent")), params.Data());

        EXPECT_TRUE(fixture::QueuedEvents().empty());
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("Start of hook ServerAddEvent")},
                                                      {2, STR("Data extraction failed or was aborted for hook ServerAddEvent")}}));
    }

    // Two events share GUID {2,2,2,2}, and the one added first ("First") is reported. The event
    // list is taken from the game state, not from the call's parameters, so State is the stored 2
    // while EventState carries the call's 4.
    TEST(ExtractChangeEventState, WritesTheFirstGameEventWithTheCallsGuidThroughThePostHook)
    {
        RaceGame world;
        GameEvents game(world.event);
        game.Add({1, 1, 1, 1}, STR("Other"), 0);
        game.Add({2, 2, 2, 2}, STR("First"), 2);
        game.Add({2, 2, 2, 2}, STR("Second"), 3);
        RegisterPlayerControllerHooks();
        auto* function = world.game.Function(STR("ServerChangeEventState"));
        ParamBlock params(function);
        params[STR("EventGuid")].Set(GuidValue{2, 2, 2, 2});
        params[STR("EventState")].Set(4);

        LogCapture log;
        ProcessEvent(world.game.NewController(GuidValue{9, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(DataOf(events[0]), R"({"CharacterGuid":"00000009000000000000000000000000","EventState":4,"Event":)"
                                     R"({"EventGuid":"00000002000000020000000200000002","EventName":"First","State":2}})");
        // A successful post-hook logs only its start line.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("Start of post-hook ServerChangeEventState")}}));

        // EventGuidOnly has no EventState parameter, so that key is left out while the Event
        // lookup still runs on the GUID alone.
        const auto run = world.Run(ExtractChangeEventState, STR("EventGuidOnly"), {1, 1, 1, 1});
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","Event":)"
                              R"({"EventGuid":"00000001000000010000000100000001","EventName":"Other","State":0}})");
    }

    // In each situation below the extractor still succeeds. It writes EventState from the zeroed
    // parameter and leaves out the Event key.
    TEST(ExtractChangeEventState, PublishesWithoutEventWhenTheGameHasNone)
    {
        RaceGame world;
        auto expectNoEvent = [&](const char* situation) {
            const auto run = world.Run(ExtractChangeEventState, STR("ServerChangeEventState"), {2, 2, 2, 2});
            EXPECT_TRUE(run.result) << situation;
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","EventState":0})") << situation;
        };
        // This check runs before GameEvents has been constructed.
        expectNoEvent("no game state");

        GameEvents game(world.event);
        game.Add({1, 1, 1, 1}, STR("Other"), 0);
        // Differs from the searched GUID only in its last word, so matching compares every word.
        game.Add({2, 2, 2, 3}, STR("Near miss"), 0);
        expectNoEvent("no match");
        game.Events().Set(nullptr);
        expectNoEvent("no event storage");
        ValueRef::Of(game.gameState)[STR("Net_EventSystem")].Set(nullptr);
        expectNoEvent("no event system");

        auto* withoutGuid = StructBuilder(fixture::GamePackage, STR("Unnamed")).Add(STR("State"), Type::Byte()).Build();
        auto* otherSystem = NewObject(ClassBuilder(fixture::GamePackage, STR("OtherSystem"))
                                          .Add(STR("Net_Events"), Type::Array(Type::Struct(withoutGuid)))
                                          .Build());
        // Two elements make sure the miss comes from the element type lacking EventGuid, not from
        // an empty list.
        ValueRef::Of(otherSystem)[STR("Net_Events")].SetNum(2);
        ValueRef::Of(game.gameState)[STR("Net_EventSystem")].Set(otherSystem);
        expectNoEvent("events without GUID");
    }

    // Keys follow a fixed order: CharacterGuid, EventGuid, then SectionIndex, TotalTimeSeconds and
    // LaptimeSeconds. 123.25f is exact in float. 0.1f widened to double prints as
    // 1.0000000149011612E-1.
    TEST(ExtractPassedRaceSection, WritesTheGuidThenTheParametersTheFunctionHas)
    {
        RaceGame world;
        ParamBlock params(world.game.Function(STR("ServerPassedRaceSection")));
        params[STR("EventGuid")].Set(GuidValue{1, 2, 3, 4});
        params[STR("SectionIndex")].Set(-2);
        params[STR("TotalTimeSeconds")].Set(123.25f);
        params[STR("LaptimeSeconds")].Set(0.1f);
        const auto run = fixture::RunExtractor(ExtractPassedRaceSection, world.game.NewController(GuidValue{}),
                                               world.game.Function(STR("ServerPassedRaceSection")), params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","EventGuid":"00000001000000020000000300000004",)"
                              R"("SectionIndex":-2,"TotalTimeSeconds":1.2325E2,"LaptimeSeconds":1.0000000149011612E-1})");

        // With EventGuidOnly, the parameters the function lacks are skipped rather than written as
        // zero.
        EXPECT_EQ(world.Run(ExtractPassedRaceSection, STR("EventGuidOnly"), {1, 2, 3, 4}).Json(),
                  R"({"CharacterGuid":"PLAYER","EventGuid":"00000001000000020000000300000004"})");
    }

    // NaN and negative infinity cannot be written as JSON numbers, so each time is written as
    // null. The run still counts as a success.
    TEST(ExtractPassedRaceSection, WritesTimesThatAreNoFiniteNumberAsNull)
    {
        RaceGame world;
        ParamBlock params(world.game.Function(STR("ServerPassedRaceSection")));
        params[STR("TotalTimeSeconds")].Set(std::numeric_limits<float>::quiet_NaN());
        params[STR("LaptimeSeconds")].Set(-std::numeric_limits<float>::infinity());
        const auto run = fixture::RunExtractor(ExtractPassedRaceSection, world.game.NewController(GuidValue{}),
                                               world.game.Function(STR("ServerPassedRaceSection")), params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","EventGuid":"00000000000000000000000000000000",)"
                              R"("SectionIndex":0,"TotalTimeSeconds":null,"LaptimeSeconds":null})");
    }

    // Remove, join and leave all produce the same payload. Events are queued in call order, each
    // tagged with the name of its hook.
    TEST(ExtractEventGuid, GivesRemoveJoinAndLeaveTheSamePayload)
    {
        RaceGame world;
        RegisterPlayerControllerHooks();
        const std::vector<RC::StringType> hooks = {STR("ServerRemoveEvent"), STR("ServerJoinEvent"), STR("ServerLeaveEvent")};
        for (const auto& hook : hooks)
        {
            ParamBlock params(world.game.Function(hook));
            params[STR("EventGuid")].Set(GuidValue{0xDEADBEEF, 0, 0, 1});
            ProcessEvent(world.game.NewController(GuidValue{}), world.game.Function(hook), params.Data());
        }
        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 3u);
        for (size_t index = 0; index < hooks.size(); ++index)
        {
            EXPECT_EQ(events[index].at("hook").as_string(), ToUtf8(hooks[index]));
            EXPECT_EQ(DataOf(events[index]),
                      R"({"CharacterGuid":"00000000000000000000000000000000","EventGuid":"DEADBEEF000000000000000000000001"})");
        }
    }

    // A key already present keeps its place and takes the new value.
    TEST(ExtractEventGuid, RewritesAKeyInItsFirstPosition)
    {
        // The data object passed in already has EventGuid in second place. The extractor replaces
        // the value there and leaves "Later" untouched.
        RaceGame world;
        ParamBlock params(world.game.Function(STR("ServerJoinEvent")));
        params[STR("EventGuid")].Set(GuidValue{0xA, 0xB, 0xC, 0xD});
        boost::json::object data{{"CharacterGuid", "PLAYER"}, {"EventGuid", "old"}, {"Later", 1}};
        const auto run = fixture::RunExtractor(ExtractEventGuid, world.game.NewController(GuidValue{}),
                                               world.game.Function(STR("ServerJoinEvent")), params, {}, std::move(data));
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","EventGuid":"0000000A0000000B0000000C0000000D","Later":1})");
    }

    // Each extractor is run in three failing frames. The first frame gives no way to tell which
    // function is running, the second uses a function without the needed parameter, and the third
    // has no locals. Every run must return false, leave the data at its starting CharacterGuid,
    // and log nothing.
    TEST(RaceEventExtractors, FailSilentlyWithoutTheirRequiredParameter)
    {
        RaceGame world;
        struct Extractor
        {
            HookDataExtractor extract;
            const RC::CharType* function;
        };
        const std::vector<Extractor> extractors = {
            {ExtractAddEvent, STR("ServerAddEvent")},
            {ExtractChangeEventState, STR("ServerChangeEventState")},
            {ExtractPassedRaceSection, STR("ServerPassedRaceSection")},
            {ExtractEventGuid, STR("ServerLeaveEvent")},
        };
        LogCapture log;
        for (const auto& extractor : extractors)
        {
            SCOPED_TRACE(ToUtf8(extractor.function));
            for (const auto& [function, shape] : std::vector<std::pair<const RC::CharType*, FrameShape>>{
                     {extractor.function, {.NativeFunctionSet = false, .FunctionBeforeCode = false}},
                     {STR("NoParameters"), {}},
                     {extractor.function, {.LocalsSet = false}},
                 })
            {
                const auto run = world.Run(extractor.extract, function, {1, 2, 3, 4}, shape);
                EXPECT_FALSE(run.result);
                EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER"})");
            }
        }
        // An Event parameter of opaque struct type has no readable schema, so ExtractAddEvent
        // fails even though the parameter exists.
        EXPECT_FALSE(world.Run(ExtractAddEvent, STR("OpaqueEvent"), {}).result);
        EXPECT_TRUE(log.Lines().empty());
    }
} // namespace
