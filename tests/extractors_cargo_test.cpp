/*
 * Tests the cargo extractors in two ways. Some go through the game hooks:
 * RegisterPlayerControllerHooks, then ProcessEvent, then a read of the queued events. Others call
 * an extractor directly through fixture::RunExtractor, where a FrameShape changes how the call
 * frame is filled. CargoClass builds a cargo class that can leave chosen members out or give the
 * payment struct no BaseValue. NewCargo fills whatever members that class has, and CargoGame
 * supplies the controller functions the extractors are hooked on. Results are checked as
 * serialized JSON strings and as captured log lines with their levels, so member order, number
 * format and exact log text are all part of each expectation.
 */
#include "extractors/CargoExtractors.hpp"
#include "extractors/CargoPayload.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    using Names = std::vector<RC::StringType>;

    // The complete cargo of FillCargo as a full cargo object.
    constexpr char FullCargoJson[] =
        R"({"Net_CargoKey":"Cargo_Logs","Net_DeliveryId":-1,"Net_Payment":5000000000,"Net_Damage":1.275E1,)"
        R"("Net_Weight":1.5005E3,"Net_TimeLeftSeconds":3.0025E2,"Net_DestinationLocation":{"X":13,"Y":-8,"Z":100},)"
        R"("Net_SenderAbsoluteLocation":{"X":-1,"Y":2,"Z":3}})";

    // A cargo class with every member the extractors read, less those named.
    UClass* CargoClass(const Names& without = {}, bool paymentHasBaseValue = true)
    {
        // The payment struct decides readability. With BaseValue, NewCargo writes 5000000000,
        // which needs all 64 bits. With only Cents the struct still exists but has no BaseValue,
        // and the test cases expect that to read as PaymentUnreadable rather than MemberMissing.
        StructBuilder money(fixture::GamePackage, STR("Money"));
        if (paymentHasBaseValue)
        {
            money.Add(STR("BaseValue"), Type::Int64());
        }
        else
        {
            money.Add(STR("Cents"), Type::Int64());
        }
        const std::vector<Member> members = {
            {STR("Net_CargoKey"), Type::Name()},
            {STR("Net_DeliveryId"), Type::Int32()},
            {STR("Net_Payment"), Type::Struct(money.Build())},
            {STR("Net_Damage"), Type::Float()},
            {STR("Net_Weight"), Type::Float()},
            {STR("Net_TimeLeftSeconds"), Type::Float()},
            {STR("Net_DestinationLocation"), Type::Vector()},
            {STR("Net_SenderAbsoluteLocation"), Type::Vector()},
            {STR("Net_OwnerName"), Type::String()},
            {STR("Server_LastMovementOwnerPC"), Type::Object()},
        };
        ClassBuilder cargo(fixture::GamePackage, STR("Cargo"));
        for (const auto& member : members)
        {
            // A member named in without is never added, so the built class lacks that property.
            // NewCargo's GetPropertyByNameInChain check then skips it instead of writing to a
            // member that does not exist.
            if (std::find(without.begin(), without.end(), member.Name) == without.end())
            {
                cargo.Add(member.Name, member.MemberType);
            }
        }
        return cargo.Build();
    }

    // A cargo with every member its class has set; the owner fields stay empty.
    UObject* NewCargo(UClass* cls)
    {
        auto* cargo = NewObject(cls);
        auto value = ValueRef::Of(cargo);
        // set writes a member only when the class chain has it. One NewCargo therefore serves
        // every reduced class that CargoClass can build.
        auto set = [&](RC::StringViewType member, auto write) {
            if (cls->GetPropertyByNameInChain(member))
            {
                write(value[member]);
            }
        };
        set(STR("Net_CargoKey"), [](ValueRef v) { v.Set(STR("Cargo_Logs")); });
        set(STR("Net_DeliveryId"), [](ValueRef v) { v.Set(-1); });
        set(STR("Net_Payment"), [](ValueRef v) {
            // A Cents payment is left at its default because no BaseValue exists to receive the
            // amount.
            if (static_cast<const FStructProperty*>(v.Property())->GetStruct()->GetPropertyByName(STR("BaseValue")))
            {
                v[STR("BaseValue")].Set(int64_t{5000000000});
            }
        });
        set(STR("Net_Damage"), [](ValueRef v) { v.Set(12.75f); });
        set(STR("Net_Weight"), [](ValueRef v) { v.Set(1500.5f); });
        set(STR("Net_TimeLeftSeconds"), [](ValueRef v) { v.Set(300.25f); });
        set(STR("Net_DestinationLocation"), [](ValueRef v) { v.Set(VectorValue{12.5, -7.5, 100.49}); });
        set(STR("Net_SenderAbsoluteLocation"), [](ValueRef v) { v.Set(VectorValue{-0.5, 2.0, 3.0}); });
        return cargo;
    }

    fixture::PlayerControllerFixture CargoGame()
    {
        // NoParameters serves the cases where the Cargo property cannot be found.
        // LoadCargoWithoutReposition checks that a missing bReposition is left out rather than
        // failing the extraction.
        return fixture::BuildPlayerController({
            {STR("ServerCargoArrived"), {{STR("Cargos"), Type::Array(Type::Object())}}},
            {STR("ServerLoadCargo"), {{STR("Cargo"), Type::Object()}, {STR("bReposition"), Type::Bool()}}},
            {STR("ServerPickupCargo"), {{STR("Cargo"), Type::Object()}}},
            {STR("ServerDespawnCargo"), {{STR("Cargo"), Type::Object()}}},
            {STR("LoadCargoWithoutReposition"), {{STR("Cargo"), Type::Object()}}},
            {STR("NoParameters")},
        });
    }

    // Uses at, which throws when the event has no data member, so a malformed event fails the test
    // instead of comparing as empty.
    std::string DataOf(const boost::json::value& event) { return boost::json::serialize(event.at("data")); }

    TEST(CargoToJson, GivesOneOfThreeResults)
    {
        struct Case
        {
            Names without;
            bool paymentHasBaseValue;
            CargoReading expected;
        };
        const std::vector<Case> cases = {
            {{}, true, CargoReading::Complete},
            {{STR("Net_Payment")}, true, CargoReading::PaymentUnreadable},
            {{}, false, CargoReading::PaymentUnreadable},
            {{STR("Net_Weight")}, true, CargoReading::MemberMissing},
            {{STR("Net_SenderAbsoluteLocation")}, true, CargoReading::MemberMissing},
            // The payment is decided first.
            {{STR("Net_Payment"), STR("Net_Weight")}, true, CargoReading::PaymentUnreadable},
        };
        for (const auto& c : cases)
        {
            const FullCargo full = CargoToJson(*NewCargo(CargoClass(c.without, c.paymentHasBaseValue)));
            EXPECT_EQ(full.reading, c.expected) << testing::PrintToString(c.without);
            // Only a Complete reading yields a filled object. Both failure readings are expected
            // to leave cargo as an empty object "{}", not a partial one.
            EXPECT_EQ(boost::json::serialize(full.cargo), c.expected == CargoReading::Complete ? FullCargoJson : "{}");
        }
    }

    // Floats that are no finite number are null in both forms; Locations keep their own rule.
    TEST(CargoToJson, WritesFloatsThatAreNoFiniteNumberAsNull)
    {
        auto* cargo = NewCargo(CargoClass());
        auto value = ValueRef::Of(cargo);
        // Damage, weight and time left are all non-finite, yet the reading stays Complete. A value
        // that is not a finite number is written as null, not treated as a missing member.
        value[STR("Net_Damage")].Set(std::numeric_limits<float>::quiet_NaN());
        value[STR("Net_Weight")].Set(std::numeric_limits<float>::infinity());
        value[STR("Net_TimeLeftSeconds")].Set(-std::numeric_limits<float>::infinity());
        value[STR("Net_DestinationLocation")].Set(VectorValue{std::numeric_limits<double>::quiet_NaN(), 1, 2});

        const FullCargo full = CargoToJson(*cargo);
        EXPECT_EQ(full.reading, CargoReading::Complete);
        // A NaN coordinate comes out as -2147483648, the smallest 32-bit integer, while the finite
        // Y and Z keep their rounded values.
        EXPECT_EQ(boost::json::serialize(full.cargo),
                  R"({"Net_CargoKey":"Cargo_Logs","Net_DeliveryId":-1,"Net_Payment":5000000000,"Net_Damage":null,)"
                  R"("Net_Weight":null,"Net_TimeLeftSeconds":null,"Net_DestinationLocation":{"X":-2147483648,"Y":1,"Z":2},)"
                  R"("Net_SenderAbsoluteLocation":{"X":-1,"Y":2,"Z":3}})");
        // The pickup form carries no locations and writes Net_Payment after the three floats,
        // unlike the full form.
        EXPECT_EQ(boost::json::serialize(*PickupCargoToJson(*cargo)),
                  R"({"Net_CargoKey":"Cargo_Logs","Net_DeliveryId":-1,"Net_Damage":null,"Net_Weight":null,)"
                  R"("Net_TimeLeftSeconds":null,"Net_Payment":5000000000})");
    }

    TEST(ExtractCargoArrived, PublishesTheReadableCargosThroughTheHook)
    {
        auto game = CargoGame();
        // CharacterGuid is the four guid parts as eight hex digits each, in order. GuidValue{1, 2,
        // 3, 4} becomes 00000001000000020000000300000004.
        auto* controller = game.NewController(GuidValue{1, 2, 3, 4});
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerCargoArrived"));
        ParamBlock params(function);
        auto cargos = params[STR("Cargos")];
        // Four slots, three filled. Slot 0 stays null, slot 2 lacks its payment and slot 3 lacks
        // its weight, so only the complete cargo in slot 1 is expected in the published list.
        cargos.SetNum(4);
        cargos[1].Set(NewCargo(CargoClass()));
        cargos[2].Set(NewCargo(CargoClass({STR("Net_Payment")})));
        cargos[3].Set(NewCargo(CargoClass({STR("Net_Weight")})));

        LogCapture log;
        ProcessEvent(controller, function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].at("hook"), "ServerCargoArrived");
        EXPECT_EQ(DataOf(events[0]),
                  std::string(R"({"CharacterGuid":"00000001000000020000000300000004","Cargos":[)") + FullCargoJson + "]}");
        // The log must hold exactly the start line and a single level-3 skip line. Any extra line
        // for the other unreadable slots would fail here.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                                   {2, STR("Start of hook ServerCargoArrived")},
                                   {3, STR("Skipping cargo in ServerCargoArrived hook due to null property.")},
                               }));
    }

    TEST(ExtractCargoArrived, PublishesAnEmptyListForAnArrayWithoutCargos)
    {
        auto game = CargoGame();
        auto* function = game.Function(STR("ServerCargoArrived"));
        for (const bool withStorage : {true, false})
        {
            ParamBlock params(function);
            // Without SetNum the array has no storage at all. Both forms must still succeed and
            // publish an empty Cargos list.
            if (withStorage)
            {
                params[STR("Cargos")].SetNum(0);
            }
            const auto run = fixture::RunExtractor(ExtractCargoArrived, game.NewController(GuidValue{}), function, params);
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","Cargos":[]})");
        }
    }

    TEST(ExtractCargoArrived, FailsSilentlyWithoutFunctionParameterOrBlock)
    {
        auto game = CargoGame();
        struct Case
        {
            const RC::CharType* function;
            FrameShape shape;
        };
        // Covers no function being set, a function with no Cargos parameter, and locals not being
        // set. Each must return false with only CharacterGuid written.
        const std::vector<Case> cases = {
            {STR("ServerCargoArrived"), {.NativeFunctionSet = false, .FunctionBeforeCode = false}},
            {STR("NoParameters"), {}},
            {STR("ServerCargoArrived"), {.LocalsSet = false}},
        };
        LogCapture log;
        for (const auto& c : cases)
        {
            ParamBlock params(game.Function(c.function));
            const auto run = fixture::RunExtractor(ExtractCargoArrived, game.NewController(GuidValue{}),
                                                   game.Function(c.function), params, c.shape);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER"})");
        }
        // This extractor stays silent on all three failures, unlike the load, despawn and pickup
        // extractors, which log a line.
        EXPECT_TRUE(log.Lines().empty());
    }

    TEST(ExtractLoadCargo, WritesTheRepositionFlagBeforeTheCargoAfterTheGameFunction)
    {
        auto game = CargoGame();
        auto* controller = game.NewController(GuidValue{0, 0, 0, 9});
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerLoadCargo"));
        ParamBlock params(function);
        params[STR("Cargo")].Set(NewCargo(CargoClass()));
        params[STR("bReposition")].Set(true);

        LogCapture log;
        // ServerLoadCargo is read after the game function runs, as the post-hook start line shows.
        // bReposition is written before Cargo.
        ProcessEvent(controller, function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(DataOf(events[0]), std::string(R"({"CharacterGuid":"00000000000000000000000000000009",)") +
                                         R"("bReposition":true,"Cargo":)" + FullCargoJson + "}");
        EXPECT_EQ(log.Texts(), std::vector<RC::StringType>{STR("Start of post-hook ServerLoadCargo")});

        ParamBlock withoutFlag(game.Function(STR("LoadCargoWithoutReposition")));
        withoutFlag[STR("Cargo")].Set(NewCargo(CargoClass()));
        // In RunExtractor runs CharacterGuid reads "PLAYER" even though this controller has a
        // nonzero guid. Only the ProcessEvent runs check the real guid.
        const auto run = fixture::RunExtractor(ExtractLoadCargo, controller,
                                               game.Function(STR("LoadCargoWithoutReposition")), withoutFlag);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), std::string(R"({"CharacterGuid":"PLAYER","Cargo":)") + FullCargoJson + "}");
    }

    TEST(ExtractLoadCargo, RefusesACargoInAnUnsafeState)
    {
        struct Case
        {
            EObjectFlags objectFlags;
            EInternalObjectFlags internalFlags;
            const RC::CharType* line; // null: published
        };
        // The first case sets both bad object flags and a bad internal flag and expects the
        // ObjectFlags line, so object flags are checked first. The last case expects RootSet
        // together with Unreachable not to block publishing.
        const std::vector<Case> cases = {
            {RF_FinishDestroyed, EInternalObjectFlags::PendingKill,
             STR("ServerLoadCargo: Cargo object in unsafe state (ObjectFlags)\n")},
            {RF_NeedLoad, EInternalObjectFlags::None, STR("ServerLoadCargo: Cargo object in unsafe state (ObjectFlags)\n")},
            {RF_NoFlags, EInternalObjectFlags::AsyncLoading,
             STR("ServerLoadCargo: Cargo object in unsafe state (InternalFlags)\n")},
            {RF_Public | RF_Transient, EInternalObjectFlags::RootSet | EInternalObjectFlags::Unreachable, nullptr},
        };
        auto game = CargoGame();
        auto* function = game.Function(STR("ServerLoadCargo"));
        for (const auto& c : cases)
        {
            auto* cargo = NewCargo(CargoClass());
            cargo->SetFlags(c.objectFlags);
            // Internal flags are set on the object array item found through the cargo's internal
            // index, not on the cargo object itself.
            FUObjectArray::IndexToObject(cargo->GetInternalIndex())->SetFlags(c.internalFlags);
            ParamBlock params(function);
            params[STR("Cargo")].Set(cargo);

            LogCapture log;
            const auto run = fixture::RunExtractor(ExtractLoadCargo, game.NewController(GuidValue{}), function, params);
            EXPECT_EQ(run.result, c.line == nullptr);
            EXPECT_EQ(log.Texts(), c.line ? std::vector<RC::StringType>{c.line} : std::vector<RC::StringType>{});
        }
    }

    TEST(ExtractLoadAndDespawnCargo, DropTheEventWhenTheCargoCannotBeRead)
    {
        struct Extractor
        {
            HookDataExtractor extract;
            RC::StringType hook;
        };
        const std::vector<Extractor> extractors = {{ExtractLoadCargo, STR("ServerLoadCargo")},
                                                   {ExtractDespawnCargo, STR("ServerDespawnCargo")}};
        struct Case
        {
            const RC::CharType* function; // null: the hooked function
            bool withCargo;
            Names cargoWithout;
            bool paymentHasBaseValue;
            FrameShape shape;
            // Each logged line is expected at level 3 and prefixed with the hook's name, which
            // keeps one case table usable for both extractors.
            const RC::CharType* line; // after the hook's name and ": "; null: silent
        };
        // Locals not being set reads the same as a missing cargo. A Cents payment drops the event
        // silently, while a missing time-left member is logged.
        const std::vector<Case> cases = {
            {nullptr, true, {}, true, {.NativeFunctionSet = false, .FunctionBeforeCode = false}, nullptr},
            {STR("NoParameters"), false, {}, true, {}, STR("Cargo property not found\n")},
            {nullptr, false, {}, true, {}, STR("Cargo object is null\n")},
            {nullptr, true, {}, true, {.LocalsSet = false}, STR("Cargo object is null\n")},
            {nullptr, true, {}, false, {}, nullptr},
            {nullptr, true, {STR("Net_TimeLeftSeconds")}, true, {}, STR("missing cargo property\n")},
        };
        auto game = CargoGame();
        for (const auto& extractor : extractors)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE(ToUtf8(extractor.hook) + " " + (c.line ? ToUtf8(c.line) : "silent"));
                // A null function in a case means the extractor's own hooked function, so each
                // extractor runs against its own parameter layout.
                auto* function = game.Function(c.function ? RC::StringType(c.function) : extractor.hook);
                ParamBlock params(function);
                if (c.withCargo)
                {
                    params[STR("Cargo")].Set(NewCargo(CargoClass(c.cargoWithout, c.paymentHasBaseValue)));
                }
                LogCapture log;
                const auto run =
                    fixture::RunExtractor(extractor.extract, game.NewController(GuidValue{}), function, params, c.shape);
                EXPECT_FALSE(run.result);
                EXPECT_EQ(log.Lines(), (c.line ? std::vector<LogLine>{{3, extractor.hook + STR(": ") + c.line}}
                                               : std::vector<LogLine>{}));
            }
        }
    }

    TEST(ExtractDespawnCargo, PublishesTheFullCargoThroughTheHook)
    {
        auto game = CargoGame();
        RegisterPlayerControllerHooks();
        ParamBlock params(game.Function(STR("ServerDespawnCargo")));
        params[STR("Cargo")].Set(NewCargo(CargoClass()));
        ProcessEvent(game.NewController(GuidValue{5, 6, 7, 8}), game.Function(STR("ServerDespawnCargo")), params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].at("hook"), "ServerDespawnCargo");
        EXPECT_EQ(DataOf(events[0]),
                  std::string(R"({"CharacterGuid":"00000005000000060000000700000008","Cargo":)") + FullCargoJson + "}");
    }

    // A cargo key that is no valid UTF-16 ends the extraction: the wrapper logs it and
    // drops the event.
    TEST(ExtractDespawnCargo, ConversionFailureDropsTheEventWithTheWrappersLine)
    {
        auto game = CargoGame();
        RegisterPlayerControllerHooks();
        auto* cargo = NewCargo(CargoClass());
        // 0xD800 is a high surrogate followed by an ordinary character instead of a low surrogate.
        // That makes the key invalid UTF-16, and converting it to UTF-8 fails.
        const RC::CharType brokenKey[] = {u'C', 0xD800, u'x', 0};
        ValueRef::Of(cargo)[STR("Net_CargoKey")].Set(brokenKey);
        ParamBlock params(game.Function(STR("ServerDespawnCargo")));
        params[STR("Cargo")].Set(cargo);

        LogCapture log;
        ProcessEvent(game.NewController(GuidValue{}), game.Function(STR("ServerDespawnCargo")), params.Data());

        EXPECT_TRUE(fixture::QueuedEvents().empty());
        // The conversion failure surfaces as a level-4 line from the hook wrapper, and no event is
        // queued.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                                   {2, STR("Start of hook ServerDespawnCargo")},
                                   {4, STR("Exception in data extractor for hook ServerDespawnCargo: bad conversion")},
                               }));
    }

    TEST(ExtractPickupCargo, WritesThePickupFormWithItsOwnerFields)
    {
        auto game = CargoGame();
        auto* cargo = NewCargo(CargoClass());
        ValueRef::Of(cargo)[STR("Net_OwnerName")].Set(STR("Mia"));
        // PreviousOwnerCharacterGuid comes from the last mover's guid. GuidValue{0xFEDCBA98, 0, 1,
        // 2} gives FEDCBA98000000000000000100000002, in uppercase hex.
        ValueRef::Of(cargo)[STR("Server_LastMovementOwnerPC")].Set(game.NewController(GuidValue{0xFEDCBA98, 0, 1, 2}));
        auto* function = game.Function(STR("ServerPickupCargo"));
        ParamBlock params(function);
        params[STR("Cargo")].Set(cargo);

        const auto run = fixture::RunExtractor(ExtractPickupCargo, game.NewController(GuidValue{}), function, params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","Cargo":{"Net_CargoKey":"Cargo_Logs","Net_DeliveryId":-1,)"
                              R"("Net_Damage":1.275E1,"Net_Weight":1.5005E3,"Net_TimeLeftSeconds":3.0025E2,)"
                              R"("Net_Payment":5000000000,"Net_OwnerName":"Mia",)"
                              R"("PreviousOwnerCharacterGuid":"FEDCBA98000000000000000100000002"}})");
    }

    TEST(ExtractPickupCargo, LeavesOutWhatCannotBeRead)
    {
        auto game = CargoGame();
        // The controller built with std::nullopt gets a PlayerState of a class derived from the
        // game's player state. The expected output shows no previous-owner guid for it.
        auto* stateWithoutGuid = ClassBuilder(fixture::GamePackage, STR("DerivedPlayerState")).Super(game.playerStateClass).Build();
        auto* controllerOfDerivedState = game.NewController(std::nullopt);
        ValueRef::Of(controllerOfDerivedState)[STR("PlayerState")].Set(NewObject(stateWithoutGuid));
        auto* function = game.Function(STR("ServerPickupCargo"));

        struct Case
        {
            UObject* cargo;
            const char* expected;
        };
        auto withOwner = [&](const RC::CharType* ownerName, UObject* lastMover) {
            // Every cargo from this lambda uses a Cents payment, so Net_Payment is left out while
            // the pickup still succeeds.
            auto* cargo = NewCargo(CargoClass({}, false));
            if (ownerName)
            {
                ValueRef::Of(cargo)[STR("Net_OwnerName")].Set(ownerName);
            }
            ValueRef::Of(cargo)[STR("Server_LastMovementOwnerPC")].Set(lastMover);
            return cargo;
        };
        constexpr char Head[] = R"({"Net_CargoKey":"Cargo_Logs","Net_DeliveryId":-1,"Net_Damage":1.275E1,)"
                                R"("Net_Weight":1.5005E3,"Net_TimeLeftSeconds":3.0025E2)";
        // Case 0 keeps only the key. Case 1 has no owner name and no last mover. Case 2 has an
        // owner name that was set and a mover with no guid. Case 3 has a mover whose player state
        // yields no guid. In every case the unreadable fields are omitted rather than failing the
        // extraction.
        const std::vector<Case> cases = {
            {NewCargo(CargoClass({STR("Net_DeliveryId"), STR("Net_Payment"), STR("Net_Damage"), STR("Net_Weight"),
                                  STR("Net_TimeLeftSeconds"), STR("Net_OwnerName"), STR("Server_LastMovementOwnerPC")})),
             R"({"Net_CargoKey":"Cargo_Logs"})"},
            {withOwner(nullptr, nullptr), "}"},
            {withOwner(STR(""), game.NewController(std::nullopt)), R"(,"Net_OwnerName":""})"},
            {withOwner(nullptr, controllerOfDerivedState), "}"},
        };
        for (size_t index = 0; index < cases.size(); ++index)
        {
            ParamBlock params(function);
            params[STR("Cargo")].Set(cases[index].cargo);
            const auto run = fixture::RunExtractor(ExtractPickupCargo, game.NewController(GuidValue{}), function, params);
            EXPECT_TRUE(run.result);
            // Head stops before a closing brace, so each suffix either closes the object or adds
            // the owner name first. Case 0 is compared whole because it lacks Head's members.
            const std::string expected = index == 0 ? cases[index].expected : std::string(Head) + cases[index].expected;
            EXPECT_EQ(boost::json::serialize(run.data.at("Cargo")), expected) << "case " << index;
        }
    }

    TEST(ExtractPickupCargo, DropsTheEventWithItsLine)
    {
        auto game = CargoGame();
        struct Case
        {
            const RC::CharType* function;
            bool withCargo;
            Names cargoWithout;
            FrameShape shape;
            const RC::CharType* line;
        };
        // Unlike the load and despawn cases, every pickup failure logs a level-3 line, including a
        // frame whose function was stored before the code position and a class without
        // Net_CargoKey.
        const std::vector<Case> cases = {
            // A function stored before the code position is not taken.
            {STR("ServerPickupCargo"), true, {}, {.NativeFunctionSet = false, .FunctionBeforeCode = true},
             STR("ServerPickupCargo: FunctionBeingExecuted is null\n")},
            {STR("NoParameters"), false, {}, {}, STR("ServerPickupCargo: Cargo property not found\n")},
            {STR("ServerPickupCargo"), false, {}, {}, STR("ServerPickupCargo: Cargo object is null\n")},
            {STR("ServerPickupCargo"), true, {}, {.LocalsSet = false}, STR("ServerPickupCargo: Cargo object is null\n")},
            {STR("ServerPickupCargo"), true, {STR("Net_CargoKey")}, {}, STR("ServerPickupCargo: CargoKey is null\n")},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(ToUtf8(c.line));
            auto* function = game.Function(c.function);
            ParamBlock params(function);
            if (c.withCargo)
            {
                params[STR("Cargo")].Set(NewCargo(CargoClass(c.cargoWithout)));
            }
            LogCapture log;
            const auto run = fixture::RunExtractor(ExtractPickupCargo, game.NewController(GuidValue{}), function, params, c.shape);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{3, c.line}}));
        }
    }
} // namespace
