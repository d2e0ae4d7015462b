/*
 * Tests the extractors for a passenger's arrival and for a tow request's arrival. Each reads one
 * component object passed to the hooked function and writes its members under Passenger or
 * TowRequest. NewPassengerComponent and NewTowRequestComponent build the component classes, leave
 * members out by name through AddAllBut, and fill the remaining members with known values.
 * ExpectDropped runs a list of failing cases and checks that each fails with exactly its log
 * lines. The tow request also reads Net_Parts from the component's outer vehicle and adds
 * BodyDamage taken from the first part in slot 1.
 */
#include "extractors/PassengerTowRequestExtractors.hpp"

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

    // The payment's first 8 bytes are read as they are; this structure has no "BaseValue".
    UScriptStruct* Payment()
    {
        return StructBuilder(fixture::GamePackage, STR("Payment")).Add(STR("Value"), Type::Int64()).Build();
    }

    // Adds each member whose name is not in without, keeping the given order, and returns the same
    // builder so the caller can chain Build; names in without that match no member are ignored.
    ClassBuilder& AddAllBut(ClassBuilder& builder, const std::vector<Member>& members, const Names& without)
    {
        for (const auto& member : members)
        {
            if (std::find(without.begin(), without.end(), member.Name) == without.end())
            {
                builder.Add(member.Name, member.MemberType);
            }
        }
        return builder;
    }

    // Each arrival function takes its component as an object parameter; NoParameters has none.
    fixture::PlayerControllerFixture ArrivalGame()
    {
        return fixture::BuildPlayerController({
            {STR("ServerPassengerArrived"), {{STR("PassengerComponent"), Type::Object()}}},
            {STR("ServerTowRequestArrived"), {{STR("TowRequestComponent"), Type::Object()}}},
            {STR("NoParameters")},
        });
    }

    struct DropCase
    {
        const RC::CharType* function;
        UObject* component; // put into the component parameter when not null
        FrameShape shape;
        std::vector<LogLine> lines;
    };

    // Each case gets its own parameter block, controller and log capture, so lines from one case
    // never reach the next; the lines must match exactly and in order.
    void ExpectDropped(const fixture::PlayerControllerFixture& game, const HookDataExtractor& extractor,
                       RC::StringViewType componentParameter, const std::vector<DropCase>& cases)
    {
        for (size_t index = 0; index < cases.size(); ++index)
        {
            const auto& c = cases[index];
            auto* function = game.Function(c.function);
            ParamBlock params(function);
            if (c.component)
            {
                params[componentParameter].Set(c.component);
            }
            LogCapture log;
            const auto run = fixture::RunExtractor(extractor, game.NewController(GuidValue{}), function, params, c.shape);
            EXPECT_FALSE(run.result) << "case " << index;
            EXPECT_EQ(log.Lines(), c.lines) << "case " << index;
        }
    }

    // ---- Passengers ----

    // The payment sits on the component's base class: members are found in chain.
    UObject* NewPassengerComponent(const Names& without = {})
    {
        // Net_Payment is declared on the base class and is written through the derived object.
        auto* base = ClassBuilder(fixture::GamePackage, STR("PassengerComponentBase")).Add(STR("Net_Payment"), Type::Struct(Payment())).Build();
        ClassBuilder component(fixture::GamePackage, STR("PassengerComponent"));
        component.Super(base);
        auto* cls = AddAllBut(component,
                              {
                                  {STR("Net_PassengerType"), Type::Byte()},
                                  {STR("Net_StartLocation"), Type::Vector()},
                                  {STR("Net_DestinationLocation"), Type::Vector()},
                                  {STR("Net_Distance"), Type::Float()},
                                  {STR("Net_PassengerFlags"), Type::Int32()},
                                  {STR("Net_LCComfortSatisfaction"), Type::Int32()},
                                  {STR("Net_TimeLimitPoint"), Type::Int32()},
                                  {STR("Net_TimeLimitToDestination"), Type::Float()},
                                  {STR("Net_TimeLimitToDestinationFromStart"), Type::Float()},
                                  {STR("Net_SearchAndRescueRadiusRatio"), Type::Float()},
                              },
                              without)
                        .Build();
        auto* object = NewObject(cls);
        auto value = ValueRef::Of(object);
        // Writes a member only when the class still has it, so members left out through without
        // are skipped.
        auto set = [&](RC::StringViewType member, auto number) {
            if (cls->GetPropertyByName(member))
            {
                value[member].Set(number);
            }
        };
        // Net_Payment is always present, and -1 in its first eight bytes is written as -1.
        value[STR("Net_Payment")][STR("Value")].Set(-1);
        set(STR("Net_PassengerType"), 200);
        set(STR("Net_Distance"), 0.1f);
        set(STR("Net_PassengerFlags"), -5);
        set(STR("Net_LCComfortSatisfaction"), 3);
        set(STR("Net_TimeLimitPoint"), 120);
        set(STR("Net_TimeLimitToDestination"), 90.5f);
        set(STR("Net_TimeLimitToDestinationFromStart"), 60.25f);
        set(STR("Net_SearchAndRescueRadiusRatio"), 0.5f);
        if (cls->GetPropertyByName(STR("Net_StartLocation")))
        {
            value[STR("Net_StartLocation")].Set(VectorValue{1.5, 2.5, -3.5});
        }
        if (cls->GetPropertyByName(STR("Net_DestinationLocation")))
        {
            value[STR("Net_DestinationLocation")].Set(VectorValue{10, 20, 30});
        }
        return object;
    }

    // The floats are written as doubles: 0.1f widens to 1.0000000149011612E-1, while 90.5 and
    // 60.25 are exact. The members appear in this order, before the optional rescue radius.
    constexpr char PassengerHead[] =
        R"({"Net_Payment":-1,"Net_PassengerType":200,"Net_Distance":1.0000000149011612E-1,"Net_PassengerFlags":-5,)"
        R"("Net_LCComfortSatisfaction":3,"Net_TimeLimitPoint":120,"Net_TimeLimitToDestination":9.05E1,)"
        R"("Net_TimeLimitToDestinationFromStart":6.025E1,)";
    // Locations round to whole numbers, halves away from zero: 1.5, 2.5 and -3.5 become 2, 3 and
    // -4. Destination is written before start.
    constexpr char PassengerLocations[] =
        R"("Net_DestinationLocation":{"X":10,"Y":20,"Z":30},"Net_StartLocation":{"X":2,"Y":3,"Z":-4}})";

    TEST(ExtractPassengerArrived, WritesThePassengerThroughTheHook)
    {
        auto game = ArrivalGame();
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerPassengerArrived"));
        ParamBlock params(function);
        params[STR("PassengerComponent")].Set(NewPassengerComponent());

        LogCapture log;
        ProcessEvent(game.NewController(GuidValue{2, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  std::string(R"({"CharacterGuid":"00000002000000000000000000000000","Passenger":)") + PassengerHead +
                      R"("Net_SearchAndRescueRadiusRatio":5E-1,)" + PassengerLocations + "}");
        // The hook's start line comes before the extractor's Passenger found line.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("Start of hook ServerPassengerArrived")},
                                                      {2, STR("Passenger found\n")}}));
    }

    TEST(ExtractPassengerArrived, WritesFloatsThatAreNoFiniteNumberAsNull)
    {
        auto game = ArrivalGame();
        auto* function = game.Function(STR("ServerPassengerArrived"));
        auto* component = NewPassengerComponent();
        auto value = ValueRef::Of(component);
        // NaN and both infinities all come out as null, and the event is still published.
        value[STR("Net_Distance")].Set(std::numeric_limits<float>::quiet_NaN());
        value[STR("Net_TimeLimitToDestination")].Set(std::numeric_limits<float>::infinity());
        value[STR("Net_TimeLimitToDestinationFromStart")].Set(-std::numeric_limits<float>::infinity());
        value[STR("Net_SearchAndRescueRadiusRatio")].Set(std::numeric_limits<float>::quiet_NaN());
        ParamBlock params(function);
        params[STR("PassengerComponent")].Set(component);
        const auto run = fixture::RunExtractor(ExtractPassengerArrived, game.NewController(GuidValue{}), function, params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(boost::json::serialize(run.data.at("Passenger")),
                  R"({"Net_Payment":-1,"Net_PassengerType":200,"Net_Distance":null,"Net_PassengerFlags":-5,)"
                  R"("Net_LCComfortSatisfaction":3,"Net_TimeLimitPoint":120,"Net_TimeLimitToDestination":null,)"
                  R"("Net_TimeLimitToDestinationFromStart":null,"Net_SearchAndRescueRadiusRatio":null,)" +
                      std::string(PassengerLocations));
    }

    TEST(ExtractPassengerArrived, LeavesOutTheOptionalRescueRadius)
    {
        auto game = ArrivalGame();
        auto* function = game.Function(STR("ServerPassengerArrived"));
        ParamBlock params(function);
        // Without the rescue radius, that member is simply left out; the other members and the
        // result are unchanged.
        params[STR("PassengerComponent")].Set(NewPassengerComponent({STR("Net_SearchAndRescueRadiusRatio")}));
        const auto run = fixture::RunExtractor(ExtractPassengerArrived, game.NewController(GuidValue{}), function, params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(boost::json::serialize(run.data.at("Passenger")), std::string(PassengerHead) + PassengerLocations);
    }

    TEST(ExtractPassengerArrived, DropsTheEventWithItsLines)
    {
        auto game = ArrivalGame();
        // A missing Net_TimeLimitPoint or Net_StartLocation fails after Passenger found with
        // Missing information, unlike the optional rescue radius. A null component still logs
        // Passenger found, because that line follows finding the parameter and comes before the
        // object check. A missing parameter logs one line. Frames without locals or without an
        // executing function log nothing.
        const std::vector<DropCase> cases = {
            {STR("ServerPassengerArrived"), NewPassengerComponent({STR("Net_TimeLimitPoint")}), {},
             {{2, STR("Passenger found\n")}, {2, STR("Missing information\n")}}},
            {STR("ServerPassengerArrived"), NewPassengerComponent({STR("Net_StartLocation")}), {},
             {{2, STR("Passenger found\n")}, {2, STR("Missing information\n")}}},
            {STR("NoParameters"), nullptr, {}, {{3, STR("ServerPassengerArrived: PassengerComponent property not found\n")}}},
            {STR("ServerPassengerArrived"), nullptr, {}, {{2, STR("Passenger found\n")}}},
            {STR("ServerPassengerArrived"), NewPassengerComponent(), {.LocalsSet = false}, {}},
            {STR("ServerPassengerArrived"), NewPassengerComponent(),
             {.NativeFunctionSet = false, .FunctionBeforeCode = false}, {}},
        };
        ExpectDropped(game, ExtractPassengerArrived, STR("PassengerComponent"), cases);
    }

    // ---- Tow requests ----

    struct PartValue
    {
        uint8_t slot;
        float damage;
    };

    // A vehicle whose parts have these slots and damages, when it has parts at all.
    UObject* NewVehicle(const std::vector<PartValue>& parts, bool partsHaveDamage = true)
    {
        StructBuilder part(fixture::GamePackage, STR("VehiclePart"));
        part.Add(STR("Slot"), Type::Byte());
        if (partsHaveDamage)
        {
            part.Add(STR("Damage"), Type::Float());
        }
        // Each call builds its own Vehicle class, so vehicles with parts with and without Damage
        // can be used in the same test.
        auto* cls = ClassBuilder(fixture::GamePackage, STR("Vehicle")).Add(STR("Net_Parts"), Type::Array(Type::Struct(part.Build()))).Build();
        auto* vehicle = NewObject(cls);
        auto list = ValueRef::Of(vehicle)[STR("Net_Parts")];
        list.SetNum(0);
        for (const auto& value : parts)
        {
            auto element = list.Add();
            element[STR("Slot")].Set(value.slot);
            if (partsHaveDamage)
            {
                element[STR("Damage")].Set(value.damage);
            }
        }
        return vehicle;
    }

    UObject* NewTowRequestComponent(UObject* vehicle, const Names& without = {})
    {
        ClassBuilder component(fixture::GamePackage, STR("TowRequestComponent"));
        auto* cls = AddAllBut(component,
                              {
                                  {STR("Net_Payment"), Type::Struct(Payment())},
                                  {STR("Net_StartLocation"), Type::Vector()},
                                  {STR("Net_DestinationAbsoluteLocation"), Type::Vector()},
                                  {STR("Net_TowRequestFlags"), Type::Int32()},
                              },
                              without)
                        .Build();
        // The vehicle becomes the component's outer, where the extractor looks for Net_Parts;
        // nullptr makes a component without an outer vehicle.
        auto* object = NewObject(cls, vehicle);
        auto value = ValueRef::Of(object);
        if (cls->GetPropertyByName(STR("Net_Payment")))
        {
            // 25000 goes into the first eight bytes of the payment and is written as Net_Payment.
            value[STR("Net_Payment")][STR("Value")].Set(int64_t{25000});
        }
        if (cls->GetPropertyByName(STR("Net_StartLocation")))
        {
            value[STR("Net_StartLocation")].Set(VectorValue{-100.5, 0, 7});
        }
        if (cls->GetPropertyByName(STR("Net_DestinationAbsoluteLocation")))
        {
            value[STR("Net_DestinationAbsoluteLocation")].Set(VectorValue{5, 6, 7});
        }
        if (cls->GetPropertyByName(STR("Net_TowRequestFlags")))
        {
            value[STR("Net_TowRequestFlags")].Set(-2);
        }
        return object;
    }

    constexpr char TowLocations[] =
        R"("Net_StartLocation":{"X":-101,"Y":0,"Z":7},"Net_DestinationAbsoluteLocation":{"X":5,"Y":6,"Z":7})";

    // Progress lines of a run that finds the component and all four members. Each 1 says a member
    // was found, and the last line shows 0 for a missing one.
    const std::vector<LogLine> TowProgress = {
        {2, STR("ServerTowRequestArrived: found TowRequestComponentProp\n")},
        {2, STR("ServerTowRequestArrived: got TowRequestComponent object\n")},
        {2, STR("ServerTowRequestArrived: Payment=1 StartLoc=1 DestLoc=1 Flags=1\n")},
    };

    TEST(ExtractTowRequestArrived, WritesTheTowRequestWithTheFirstBodyPartsDamageThroughTheHook)
    {
        auto game = ArrivalGame();
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerTowRequestArrived"));
        ParamBlock params(function);
        // Parts in slots 0, 2, 1 and 1: BodyDamage is 30.5 from the first slot-1 part, not 40 from
        // the second, and parts in other slots are ignored.
        params[STR("TowRequestComponent")].Set(
            NewTowRequestComponent(NewVehicle({{0, 10.0f}, {2, 20.0f}, {1, 30.5f}, {1, 40.0f}})));

        LogCapture log;
        ProcessEvent(game.NewController(GuidValue{3, 0, 0, 0}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  std::string(R"({"CharacterGuid":"00000003000000000000000000000000",)") +
                      R"("TowRequest":{"Net_Payment":25000,"Net_TowRequestFlags":-2,)" + TowLocations +
                      R"(,"BodyDamage":3.05E1}})");
        auto expected = TowProgress;
        // The hook's start line precedes the extractor's progress lines.
        expected.insert(expected.begin(), {2, STR("Start of hook ServerTowRequestArrived")});
        EXPECT_EQ(log.Lines(), expected);
    }

    TEST(ExtractTowRequestArrived, WritesABodyDamageThatIsNoFiniteNumberAsNull)
    {
        auto game = ArrivalGame();
        auto* function = game.Function(STR("ServerTowRequestArrived"));
        ParamBlock params(function);
        // An infinite damage is written as null, and the run still succeeds.
        params[STR("TowRequestComponent")].Set(
            NewTowRequestComponent(NewVehicle({{1, std::numeric_limits<float>::infinity()}})));
        const auto run = fixture::RunExtractor(ExtractTowRequestArrived, game.NewController(GuidValue{}), function, params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(boost::json::serialize(run.data.at("TowRequest")),
                  std::string(R"({"Net_Payment":25000,"Net_TowRequestFlags":-2,)") + TowLocations + R"(,"BodyDamage":null})");
    }

    TEST(ExtractTowRequestArrived, PublishesWithoutWhatCannotBeFound)
    {
        auto game = ArrivalGame();
        auto* function = game.Function(STR("ServerTowRequestArrived"));
        auto* noPartsClass = ClassBuilder(fixture::GamePackage, STR("Trailer")).Build();
        auto* partsWithoutStorage = NewVehicle({});
        ValueRef::Of(partsWithoutStorage)[STR("Net_Parts")].Set(nullptr);
        constexpr char Flagged[] = R"({"Net_Payment":25000,"Net_TowRequestFlags":-2,)";
        struct Case
        {
            UObject* component;
            std::string expected;
            std::vector<LogLine> lines;
        };
        auto withOuterLine = TowProgress;
        withOuterLine.push_back({3, STR("ServerTowRequestArrived: could not resolve outer Vehicle\n")});
        auto withoutFlags = TowProgress;
        withoutFlags.back() = {2, STR("ServerTowRequestArrived: Payment=1 StartLoc=1 DestLoc=1 Flags=0\n")};
        // Every case succeeds. Missing flags leaves out Net_TowRequestFlags and logs Flags=0.
        // Parts without Damage, no part in slot 1, parts without storage, or a vehicle class
        // without Net_Parts leave out BodyDamage without a line. A component with no outer vehicle
        // logs one more line and also leaves BodyDamage out.
        const std::vector<Case> cases = {
            {NewTowRequestComponent(NewVehicle({{1, 5.0f}}), {STR("Net_TowRequestFlags")}),
             std::string(R"({"Net_Payment":25000,)") + TowLocations + R"(,"BodyDamage":5E0})", withoutFlags},
            {NewTowRequestComponent(NewVehicle({{1, 5.0f}}, false)), std::string(Flagged) + TowLocations + "}", TowProgress},
            {NewTowRequestComponent(NewVehicle({{0, 5.0f}, {2, 6.0f}})), std::string(Flagged) + TowLocations + "}", TowProgress},
            {NewTowRequestComponent(partsWithoutStorage), std::string(Flagged) + TowLocations + "}", TowProgress},
            {NewTowRequestComponent(NewObject(noPartsClass)), std::string(Flagged) + TowLocations + "}", TowProgress},
            {NewTowRequestComponent(nullptr), std::string(Flagged) + TowLocations + "}", withOuterLine},
        };
        for (size_t index = 0; index < cases.size(); ++index)
        {
            ParamBlock params(function);
            params[STR("TowRequestComponent")].Set(cases[index].component);
            LogCapture log;
            const auto run = fixture::RunExtractor(ExtractTowRequestArrived, game.NewController(GuidValue{}), function, params);
            EXPECT_TRUE(run.result) << "case " << index;
            EXPECT_EQ(boost::json::serialize(run.data.at("TowRequest")), cases[index].expected) << "case " << index;
            EXPECT_EQ(log.Lines(), cases[index].lines) << "case " << index;
        }
    }

    TEST(ExtractTowRequestArrived, DropsTheEventWithItsLines)
    {
        auto game = ArrivalGame();
        const LogLine found{2, STR("ServerTowRequestArrived: found TowRequestComponentProp\n")};
        const LogLine gotObject{2, STR("ServerTowRequestArrived: got TowRequestComponent object\n")};
        // A missing StartLocation fails after the presence line with a missing core properties
        // line. Its component has no outer, so the core check comes before any vehicle lookup. The
        // other cases fail at the parameter, the locals or the null object, or fail silently
        // without an executing function.
        const std::vector<DropCase> cases = {
            {STR("ServerTowRequestArrived"), NewTowRequestComponent(nullptr, {STR("Net_StartLocation")}), {},
             {found, gotObject, {2, STR("ServerTowRequestArrived: Payment=1 StartLoc=0 DestLoc=1 Flags=1\n")},
              {3, STR("ServerTowRequestArrived: missing core TowRequest properties\n")}}},
            {STR("NoParameters"), nullptr, {},
             {{3, STR("ServerTowRequestArrived: TowRequestComponent property not found on function\n")}}},
            {STR("ServerTowRequestArrived"), NewTowRequestComponent(nullptr), {.LocalsSet = false},
             {found, {3, STR("ServerTowRequestArrived: TowRequestComponent container ptr is null\n")}}},
            {STR("ServerTowRequestArrived"), nullptr, {},
             {found, {3, STR("ServerTowRequestArrived: TowRequestComponent deref is null\n")}}},
            {STR("ServerTowRequestArrived"), NewTowRequestComponent(nullptr),
             {.NativeFunctionSet = false, .FunctionBeforeCode = false}, {}},
        };
        ExpectDropped(game, ExtractTowRequestArrived, STR("TowRequestComponent"), cases);
    }
} // namespace
