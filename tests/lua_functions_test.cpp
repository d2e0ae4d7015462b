/*
 * Tests the C functions that RegisterLuaFunctions adds to a Lua state: ExportStructAsText,
 * EnqueueWebhookEvent, AddPoliceSuspect and IsUObjectSafe. Each test builds reflected classes and
 * objects with ClassBuilder, StructBuilder and NewObject, hands them to Lua as globals of the
 * UObject Lua type, and runs one script call through Call, which stores the result in a global and
 * reads it back as text. Checks compare that text, the object's memory, the events queued in the
 * shared EventQueue since the fixture was built, and the captured log lines.
 */
#include "lua/LuaFunctions.hpp"

#include "hooks/EventQueue.hpp"
#include "util/TextConversion.hpp"
#include "util/UnixTime.hpp"

#include "support/LuaState.hpp"
#include "support/PrintLogLine.hpp"

#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>
#include <RC/Unreal.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace
{
    using namespace RC::StandIn;
    using RC::Unreal::UObject;
    using fixture::LuaStackGuard;
    using fixture::LuaState;

    // Package path under which every class and structure of these tests is built.
    constexpr RC::CharType Package[] = STR("/Script/Cindervale");

    class LuaFunctionsTest : public testing::Test
    {
    protected:
        // The functions are registered before each test body; AddPoliceSuspectTest sets the engine
        // version first and then calls this.
        void SetUp() override { RegisterLuaFunctions(lua.lua()); }

        void SetGlobal(const char* name, UObject* object)
        {
            // Wraps the object in the platform's Lua UObject value and stores it under name. A
            // null object still gives such a value, which the tests use as "none": functions then
            // answer "" or false rather than the type error.
            RC::LuaType::UObject::construct(lua.lua(), object);
            lua_setglobal(lua.get(), name);
        }

        // The result of one call from a script, as tostring() writes it.
        std::string Call(const std::string& call)
        {
            // Assigning to a global and reading it back makes every result comparable as tostring
            // text: "true", "false", a number or a string.
            lua.Run("result = " + call);
            return lua.Eval("result");
        }

        // Keeps only the log lines that begin with the given function name, so unrelated lines
        // don't disturb the order checked.
        std::vector<LogLine> LinesOf(RC::StringViewType function) const { return log.StartingWith(function); }

        // The events queued since the test began.
        std::vector<QueuedEvent> NewEvents() const { return EventQueue::Instance().GetEventsSince(seqAtStart); }

        // Read once as the fixture is built: the _seq of the newest queued event, or 0 on an empty
        // queue. The queue is a shared instance, so NewEvents then sees only this test's events.
        const uint64_t seqAtStart = [] {
            const auto all = EventQueue::Instance().GetAllEvents();
            return all.empty() ? uint64_t{0} : all.back().at("_seq").to_number<uint64_t>();
        }();

        // lua is declared before guard, which takes its raw state during construction, so this
        // order must stay.
        LuaState lua;
        LogCapture log;
        LuaStackGuard guard{lua.get()};
    };

    TEST_F(LuaFunctionsTest, TooFewOrWrongArgumentsRaiseLuaErrors)
    {
        auto* cls = ClassBuilder(Package, STR("Thing")).Add(STR("Count"), Type::Int32()).Build();
        SetGlobal("object", NewObject(cls));
        const struct
        {
            const char* call;
            const char* error;
        } cases[] = {
            {"ExportStructAsText()", "Function 'UScriptStruct:GetStructTextItem' cannot be called with 1 parameters."},
            {"ExportStructAsText(object)", "Function 'UScriptStruct:GetStructTextItem' cannot be called with 1 parameters."},
            {"EnqueueWebhookEvent()", "EnqueueWebhookEvent requires 2 arguments: event_name, data_table"},
            {"EnqueueWebhookEvent('name')", "EnqueueWebhookEvent requires 2 arguments: event_name, data_table"},
            {"AddPoliceSuspect()", "AddPoliceSuspect requires 2 arguments: policeObject, characterObject"},
            {"AddPoliceSuspect(object)", "AddPoliceSuspect requires 2 arguments: policeObject, characterObject"},
            {"IsUObjectSafe()", "IsUObjectSafe requires 1 argument: UObject"},
            // Values that are not the platform's object value are refused, never read through.
            {"IsUObjectSafe('object')", "expected a UObject value at stack index 1"},
            {"ExportStructAsText({}, 'Count')", "expected a UObject value at stack index 1"},
            {"AddPoliceSuspect(object, io.stdout)", "expected a UObject value at stack index 1"},
            // A name that is not valid UTF-8 cannot be looked up.
            {"ExportStructAsText(object, 'C\\xffount')", "bad conversion"},
        };
        for (const auto& [call, error] : cases)
        {
            EXPECT_EQ(lua.ErrorOf(call), error) << call;
        }
        // The entry line comes before the count is checked.
        EXPECT_EQ(log.Count(STR("AddPoliceSuspect: entered\n")), 3u);
        // Of the three AddPoliceSuspect calls, only the two-argument one with io.stdout passes the
        // count check and logs "getting args" before an argument is refused.
        EXPECT_EQ(log.Count(STR("AddPoliceSuspect: getting args\n")), 1u);
    }

    TEST_F(LuaFunctionsTest, ExportStructAsTextGivesTheEngineTextOfAProperty)
    {
        // Inherited sits on the super class, so a lookup by name must also reach properties of
        // base classes.
        auto* base = ClassBuilder(Package, STR("BaseThing")).Add(STR("Inherited"), Type::Int64()).Build();
        auto* cls = ClassBuilder(Package, STR("Thing"))
                        .Super(base)
                        .Add(STR("Count"), Type::Int32())
                        .Add(STR("Where"), Type::Vector())
                        .Add(STR("Label"), Type::String())
                        .Build();
        UObject* object = NewObject(cls);
        const auto values = ValueRef::Of(object);
        // Set writes straight into the object's memory, which is where the export reads from.
        values[STR("Inherited")].Set(int64_t{-7});
        values[STR("Count")].Set(42);
        values[STR("Where")].Set(VectorValue{1, 2.5, -3});
        values[STR("Label")].Set(STR("caf\u00e9"));
        SetGlobal("object", object);
        SetGlobal("none", nullptr);

        const auto& where = *values[STR("Where")].Property();
        EXPECT_EQ(Call("ExportStructAsText(object, 'Count')"), "42");
        EXPECT_EQ(Call("ExportStructAsText(object, 'Inherited')"), "-7");
        // A vector's text is whatever the engine's ExportText gives for that property, as UTF-8;
        // the third argument is ignored.
        EXPECT_EQ(Call("ExportStructAsText(object, 'Where', 'ignored')"), WideToUtf8(ExportText(where, values[STR("Where")].Address())));
        // Strings export quoted, with non-ASCII text kept as UTF-8.
        EXPECT_EQ(Call("ExportStructAsText(object, 'Label')"), "\"caf\u00e9\"");
        // An unknown name and a null object each give an empty string, not a Lua error, and no log
        // line.
        EXPECT_EQ(Call("ExportStructAsText(object, 'Missing')"), "");
        EXPECT_EQ(Call("ExportStructAsText(none, 'Count')"), "");
        EXPECT_TRUE(log.Lines().empty());
    }

    TEST_F(LuaFunctionsTest, EnqueueWebhookEventQueuesTheScriptsEvent)
    {
        // The two readings bracket both calls, so the event's timestamp must lie between them.
        const int64_t before = CurrentUnixTime();
        EXPECT_EQ(Call("EnqueueWebhookEvent('race_started', {})"), "true");
        EXPECT_EQ(Call("EnqueueWebhookEvent('lap', {driver = 'Ada', laps = {1, 2}, CharacterGuid = 'own'})"), "true");
        const int64_t after = CurrentUnixTime();

        const auto events = NewEvents();
        ASSERT_EQ(events.size(), 2u);
        const auto& first = events[0].event;
        std::vector<std::string> keys;
        for (const auto& member : first)
        {
            keys.emplace_back(member.key());
        }
        // The event keeps its keys in this order, with _seq last.
        EXPECT_EQ(keys, (std::vector<std::string>{"hook", "timestamp", "data", "_seq"}));
        EXPECT_EQ(first.at("hook"), "race_started");
        EXPECT_GE(first.at("timestamp").as_int64(), before);
        EXPECT_LE(first.at("timestamp").as_int64(), after);
        EXPECT_EQ(first.at("data"), boost::json::object());
        // The data is the table alone: no GUID of a player is added.
        EXPECT_EQ(events[1].event.at("data"), boost::json::parse(R"({"driver":"Ada","laps":[1,2],"CharacterGuid":"own"})"));
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("EnqueueWebhookEvent: queued event 'race_started'\n")},
                                                     {2, STR("EnqueueWebhookEvent: queued event 'lap'\n")}}));
    }

    TEST_F(LuaFunctionsTest, EnqueueWebhookEventRefusesDataThatIsNoObject)
    {
        // A Lua array and a number are both refused with false and nothing queued. The array is
        // first turned into data and then found not to be a JSON object; the number fails the
        // table check earlier; each logs its own level 3 line.
        EXPECT_EQ(Call("EnqueueWebhookEvent('e', {1, 2})"), "false");
        EXPECT_EQ(Call("EnqueueWebhookEvent('e', 42)"), "false");
        EXPECT_TRUE(NewEvents().empty());
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{3, STR("EnqueueWebhookEvent: data must be a JSON object\n")},
                                                     {3, STR("EnqueueWebhookEvent: second argument must be a table\n")}}));
    }

    // The name is made valid once: the event and the log line show the same text.
    TEST_F(LuaFunctionsTest, EnqueueWebhookEventNameThatIsNoUtf8IsRepaired)
    {
        EXPECT_EQ(Call("EnqueueWebhookEvent('bad\\xff\\xE2\\x82!', {})"), "true");
        const auto events = NewEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event.at("hook"), "bad\uFFFD\uFFFD!");
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("EnqueueWebhookEvent: queued event 'bad\uFFFD\uFFFD!'\n")}}));
    }

    // A name that a script took from a request gives one line: its control characters go
    // percent-encoded there, while the event keeps the name as it was given.
    TEST_F(LuaFunctionsTest, EnqueueWebhookEventNameCannotForgeALogLine)
    {
        EXPECT_EQ(Call("EnqueueWebhookEvent('a\\n[3] [Host] forged\\x1b[31m\\r\\0\\u{9B}', {})"), "true");
        const auto events = NewEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::string_view(events[0].event.at("hook").as_string()), std::string_view("a\n[3] [Host] forged\x1b[31m\r\0\xC2\x9B", 28));
        EXPECT_EQ(log.Lines(),
                  (std::vector<LogLine>{{2, STR("EnqueueWebhookEvent: queued event 'a%0A[3] [Host] forged%1B[31m%0D%00%C2%9B'\n")}}));
    }

    // A police class with "Net_Suspects", a suspect structure and a character class, each
    // member replaceable to play reflection data of another shape.
    struct WorldSpec
    {
        // Type of the suspect's Character member; nullopt leaves the member out.
        std::optional<Type> character = Type::Object();
        // Type of the suspect's LastSeenLocation; nullopt leaves the member out.
        std::optional<Type> lastSeen = Type::Vector();
        // Type of the character's RelativeLocation; nullopt leaves the member out.
        std::optional<Type> relative = Type::Vector();
        // Makes the type of Net_Suspects from the built suspect structure; returning nullopt
        // leaves the police class without it.
        std::function<std::optional<Type>(RC::Unreal::UScriptStruct*)> suspects = [](RC::Unreal::UScriptStruct* suspect) {
            return std::optional<Type>(Type::Array(Type::Struct(suspect)));
        };
    };

    struct World
    {
        UObject* police;
        UObject* character;

        // Reads Net_Suspects as the engine's script array header, so Num and Max come without
        // going through the element type.
        RC::Unreal::FScriptArray& Suspects() const
        {
            return *static_cast<RC::Unreal::FScriptArray*>(ValueRef::Of(police)[STR("Net_Suspects")].Address());
        }
        // Every byte of the police object, to show that a refusal changed nothing.
        std::vector<uint8_t> PoliceBytes() const
        {
            // The first GetPropertiesSize bytes hold every member, the array's data pointer, count
            // and capacity among them, so any allocation or count change shows up in the copy.
            const auto* begin = reinterpret_cast<const uint8_t*>(police);
            return {begin, begin + police->GetClassPrivate()->GetPropertiesSize()};
        }
    };

    World BuildWorld(const WorldSpec& spec = {})
    {
        // Note is always present and never given a value by the tests, so checking it is 0 shows
        // AddPoliceSuspect writes only the members it names.
        StructBuilder suspect(Package, STR("PoliceSuspect"));
        suspect.Add(STR("Note"), Type::Int32());
        if (spec.character)
        {
            suspect.Add(STR("Character"), *spec.character);
        }
        if (spec.lastSeen)
        {
            suspect.Add(STR("LastSeenLocation"), *spec.lastSeen);
        }
        auto* suspectType = suspect.Build();
        ClassBuilder police(Package, STR("PoliceCharacter"));
        police.Add(STR("Rank"), Type::Int32());
        if (const auto suspects = spec.suspects(suspectType))
        {
            police.Add(STR("Net_Suspects"), *suspects);
        }
        ClassBuilder character(Package, STR("DriverCharacter"));
        character.Add(STR("Health"), Type::Int32());
        if (spec.relative)
        {
            character.Add(STR("RelativeLocation"), *spec.relative);
        }
        World world{NewObject(police.Build()), NewObject(character.Build())};
        // Only a struct-typed RelativeLocation gets (1.5, -2.25, 3); a RelativeLocation of another
        // type stays unset.
        if (spec.relative && spec.relative->MakeProperty()->GetKind() == RC::Unreal::EPropertyKind::Struct)
        {
            ValueRef::Of(world.character)[STR("RelativeLocation")].Set(VectorValue{1.5, -2.25, 3});
        }
        return world;
    }

    class AddPoliceSuspectTest : public LuaFunctionsTest, public testing::WithParamInterface<int>
    {
    protected:
        void SetUp() override
        {
            // The version is set before the base SetUp registers the functions, so each test body
            // runs once under 4 and once under 5.
            RC::Unreal::Version::Major = GetParam();
            LuaFunctionsTest::SetUp();
        }
    };

    TEST_P(AddPoliceSuspectTest, GrowsTheArrayByFiveWhenItIsFull)
    {
        const World world = BuildWorld();
        SetGlobal("police", world.police);
        SetGlobal("character", world.character);
        for (int32_t call = 1; call <= 11; ++call)
        {
            const uint64_t reallocs = ReallocCallCount();
            ASSERT_EQ(Call("AddPoliceSuspect(police, character)"), "true");
            // Capacity grows by five only when the array is full: Max is (call + 4) / 5 * 5, so
            // call 1 gives 5, call 5 still 5, call 6 gives 10 and call 11 gives 15, and only calls
            // 1, 6 and 11 realloc once each.
            const bool grown = call == 1 || call == 6 || call == 11;
            EXPECT_EQ(ReallocCallCount() - reallocs, grown ? 1u : 0u) << "call " << call;
            EXPECT_EQ(world.Suspects().Num(), call);
            EXPECT_EQ(world.Suspects().Max(), (call + 4) / 5 * 5);
        }
        const auto suspects = ValueRef::Of(world.police)[STR("Net_Suspects")];
        for (int32_t index = 0; index < 11; ++index)
        {
            // Each element gets the character as Character and the character's RelativeLocation as
            // LastSeenLocation, while Note keeps its zero.
            EXPECT_EQ(suspects[index][STR("Character")].AsObject(), world.character);
            EXPECT_EQ(suspects[index][STR("LastSeenLocation")].AsVector(), (VectorValue{1.5, -2.25, 3}));
            EXPECT_EQ(suspects[index][STR("Note")].AsInt(), 0);
        }
        const auto lines = LinesOf(STR("AddPoliceSuspect"));
        ASSERT_GE(lines.size(), 5u);
        // The first call logs these five steps in order; later calls add lines of their own, so
        // only the first five and the last are fixed.
        EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 5),
                  (std::vector<LogLine>{{2, STR("AddPoliceSuspect: entered\n")},
                                        {2, STR("AddPoliceSuspect: getting args\n")},
                                        {2, STR("AddPoliceSuspect: Character set\n")},
                                        {2, STR("AddPoliceSuspect: LastSeenLocation set\n")},
                                        {2, STR("AddPoliceSuspect: suspect added (total: 1)\n")}}));
        EXPECT_EQ(lines.back(), (LogLine{2, STR("AddPoliceSuspect: suspect added (total: 11)\n")}));
    }

    INSTANTIATE_TEST_SUITE_P(EngineVersions, AddPoliceSuspectTest, testing::Values(4, 5),
                             [](const testing::TestParamInfo<int>& info) { return "Engine" + std::to_string(info.param); });

    TEST_F(LuaFunctionsTest, AddPoliceSuspectSkipsMembersThatAreAbsent)
    {
        // Designated initialisers change one member each and keep the other defaults.
        const World noLocation = BuildWorld({.relative = std::nullopt});
        const World noCharacter = BuildWorld({.character = std::nullopt});
        SetGlobal("police", noLocation.police);
        SetGlobal("character", noLocation.character);
        EXPECT_EQ(Call("AddPoliceSuspect(police, character)"), "true");
        const auto first = ValueRef::Of(noLocation.police)[STR("Net_Suspects")][0];
        EXPECT_EQ(first[STR("Character")].AsObject(), noLocation.character);
        // Without RelativeLocation on the character, the suspect is still added and
        // LastSeenLocation stays a zero vector.
        EXPECT_EQ(first[STR("LastSeenLocation")].AsVector(), VectorValue{});

        SetGlobal("police", noCharacter.police);
        SetGlobal("character", noCharacter.character);
        EXPECT_EQ(Call("AddPoliceSuspect(police, character)"), "true");
        // Without Character in the structure, only the location is written and the call still
        // succeeds.
        EXPECT_EQ(ValueRef::Of(noCharacter.police)[STR("Net_Suspects")][0][STR("LastSeenLocation")].AsVector(),
                  (VectorValue{1.5, -2.25, 3}));

        // A skipped member logs no "set" line, so each set line appears once across both calls,
        // while both calls add a first suspect.
        EXPECT_EQ(log.Count(STR("AddPoliceSuspect: Character set\n")), 1u);
        EXPECT_EQ(log.Count(STR("AddPoliceSuspect: LastSeenLocation set\n")), 1u);
        EXPECT_EQ(log.Count(STR("AddPoliceSuspect: suspect added (total: 1)\n")), 2u);
    }

    TEST_F(LuaFunctionsTest, AddPoliceSuspectRefusesWithoutTouchingTheArray)
    {
        const struct
        {
            const char* name;
            WorldSpec spec;
            const char* call;
            const RC::CharType* line;
            // How many reallocations fail during the call; only the last case sets it.
            int failedReallocs = 0;
        } cases[] = {
            {"null police", {}, "AddPoliceSuspect(none, character)", STR("AddPoliceSuspect: null police or character\n")},
            {"null character", {}, "AddPoliceSuspect(police, none)", STR("AddPoliceSuspect: null police or character\n")},
            {"no suspect list", {.suspects = [](auto*) { return std::optional<Type>(); }},
             "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: Net_Suspects property not found\n")},
            {"list that is no array", {.suspects = [](auto*) { return std::optional<Type>(Type::Int32()); }},
             "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: Net_Suspects is not an array\n")},
            {"array without element property", {.suspects = [](auto*) { return std::optional<Type>(Type::OpaqueArray()); }},
             "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: inner property is null\n")},
            {"array of integers", {.suspects = [](auto*) { return std::optional<Type>(Type::Array(Type::Int32())); }},
             "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: inner struct is null\n")},
            {"array of an unknown structure",
             {.suspects = [](auto*) { return std::optional<Type>(Type::Array(Type::OpaqueStruct(48))); }},
             "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: inner struct is null\n")},
            {"Character that is no reference", {.character = Type::Int32()}, "AddPoliceSuspect(police, character)",
             STR("AddPoliceSuspect: Character is not an object reference\n")},
            {"LastSeenLocation that is an integer", {.lastSeen = Type::Int32()}, "AddPoliceSuspect(police, character)",
             STR("AddPoliceSuspect: LastSeenLocation is not a vector\n")},
            {"LastSeenLocation that is a quaternion", {.lastSeen = Type::Quat()}, "AddPoliceSuspect(police, character)",
             STR("AddPoliceSuspect: LastSeenLocation is not a vector\n")},
            {"RelativeLocation that is a name", {.relative = Type::Name()}, "AddPoliceSuspect(police, character)",
             STR("AddPoliceSuspect: RelativeLocation is not a vector\n")},
            {"reallocation failing", {}, "AddPoliceSuspect(police, character)", STR("AddPoliceSuspect: realloc failed\n"), 1},
        };
        SetGlobal("none", nullptr);
        for (const auto& test : cases)
        {
            SCOPED_TRACE(test.name);
            const World world = BuildWorld(test.spec);
            SetGlobal("police", world.police);
            SetGlobal("character", world.character);
            // Bytes are taken and the log cleared per case, so each case checks only its own
            // effect and last line.
            const auto before = world.PoliceBytes();
            log.Clear();
            // Zero in every case but the last, where the call's one reallocation fails.
            FailNextReallocs(test.failedReallocs);
            EXPECT_EQ(Call(test.call), "false");
            // Every refusal, the failed reallocation included, leaves the police object byte for
            // byte as it was.
            EXPECT_EQ(world.PoliceBytes(), before);
            // The reason for each refusal is the last AddPoliceSuspect line, at level 3.
            EXPECT_EQ(LinesOf(STR("AddPoliceSuspect")).back(), (LogLine{3, test.line}));
        }
    }

    TEST_F(LuaFunctionsTest, IsUObjectSafeOnEachFlag)
    {
        using namespace RC::Unreal;
        auto* cls = ClassBuilder(Package, STR("Thing")).Add(STR("Count"), Type::Int32()).Build();
        const struct
        {
            const char* name;
            // Marks a freshly made object with the flags of the case before it reaches Lua.
            std::function<void(UObject*)> mark;
            bool safe;
        } cases[] = {
            {"no flags", [](UObject*) {}, true},
            {"begin destroyed", [](UObject* o) { o->SetFlags(RF_BeginDestroyed); }, false},
            {"finish destroyed", [](UObject* o) { o->SetFlags(RF_FinishDestroyed); }, false},
            {"other object flags", [](UObject* o) { o->SetFlags(RF_Transient | RF_NewerVersionExists | RF_BeingRegenerated); }, true},
            {"unreachable", [](UObject* o) { FUObjectArray::IndexToObject(o->GetInternalIndex())->SetFlags(EInternalObjectFlags::Unreachable); }, false},
            {"pending kill", [](UObject* o) { FUObjectArray::IndexToObject(o->GetInternalIndex())->SetFlags(EInternalObjectFlags::PendingKill); }, false},
            {"other internal flags", [](UObject* o) { FUObjectArray::IndexToObject(o->GetInternalIndex())->SetFlags(EInternalObjectFlags::RootSet | EInternalObjectFlags::AsyncLoading); }, true},
        };
        // Only the two destroyed object flags and the Unreachable and PendingKill internal flags
        // make the answer false; the other flags shown, of either kind, keep it true.
        for (const auto& [name, mark, safe] : cases)
        {
            // A fresh object per case keeps one case's flags out of the next.
            UObject* object = NewObject(cls);
            mark(object);
            SetGlobal("object", object);
            // The extra argument is ignored.
            EXPECT_EQ(Call("IsUObjectSafe(object, 'extra')"), safe ? "true" : "false") << name;
        }
        SetGlobal("none", nullptr);
        // A null object gives false and, like every case here, no log line.
        EXPECT_EQ(Call("IsUObjectSafe(none)"), "false");
        EXPECT_TRUE(log.Lines().empty());
    }
} // namespace
