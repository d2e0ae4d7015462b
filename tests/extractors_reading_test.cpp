/*
 * Tests the reading helpers that the extractors share. These helpers round location components to
 * 32-bit integers and read vectors whose layout depends on the engine version. They also turn
 * floats, integers, strings, names and GUIDs into JSON, find the executing function of a frame,
 * view engine arrays, and follow a character to its player GUID. Version::Major and Version::Minor
 * are set before types are built, because the vector size, and with it every later member offset,
 * follows them. Parameterised suites print their cases through PrintTo so that a failure names its
 * input.
 */
#include "extractors/GameDataReading.hpp"

#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // The value returned for any component that is out of range or not finite.
    constexpr int32_t Lowest = std::numeric_limits<int32_t>::min();

    struct RoundingCase
    {
        double component;
        int32_t expected;
    };

    // Twelve significant digits keep the 2147483647.4 and 2147483647.5 cases apart in failure
    // messages.
    void PrintTo(const RoundingCase& c, std::ostream* out) { *out << std::setprecision(12) << c.component << " -> " << c.expected; }

    class LocationRounding : public testing::TestWithParam<RoundingCase>
    {
    };

    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and -0.4 gives 0. 2147483647.4
    // rounds to the int32 maximum. 2147483647.5 would round to 2^31, which does not fit, so it
    // gives Lowest, as do 1e10, -2147483649, both infinities and NaN. -2147483648.4 rounds to
    // -2147483648, which is Lowest itself.
    TEST_P(LocationRounding, RoundsHalfAwayFromZeroIntoThirtyTwoBits)
    {
        EXPECT_EQ(reading::RoundLocationComponent(GetParam().component), GetParam().expected);
    }

    INSTANTIATE_TEST_SUITE_P(Table, LocationRounding,
                             testing::Values(RoundingCase{2.5, 3}, RoundingCase{-2.5, -3}, RoundingCase{2.4999, 2},
                                             RoundingCase{-0.4, 0}, RoundingCase{2147483647.4, 2147483647},
                                             RoundingCase{2147483647.5, Lowest}, RoundingCase{1e10, Lowest},
                                             RoundingCase{-2147483649.0, Lowest},
                                             RoundingCase{std::numeric_limits<double>::infinity(), Lowest},
                                             RoundingCase{-std::numeric_limits<double>::infinity(), Lowest},
                                             RoundingCase{std::numeric_limits<double>::quiet_NaN(), Lowest},
                                             RoundingCase{-2147483648.4, Lowest}));

    struct EngineCase
    {
        int32_t major;
        int32_t minor;
        // Size of the vector in this engine: 12 bytes for three floats, 24 for three doubles.
        int32_t vectorBytes;
    };

    void PrintTo(const EngineCase& c, std::ostream* out) { *out << "engine " << c.major << "." << c.minor; }

    class VectorLayout : public testing::TestWithParam<EngineCase>
    {
    };

    // The member after the vector shows how many bytes the engine gave the vector.
    TEST_P(VectorLayout, FollowsTheRunningEngine)
    {
        // The version must be set before StructBuilder runs, because the vector's size is fixed
        // when the type is built.
        Version::Major = GetParam().major;
        Version::Minor = GetParam().minor;
        auto* type = StructBuilder(fixture::GamePackage, STR("Spot"))
                         .Add(STR("Location"), Type::Vector())
                         .Add(STR("After"), Type::Float())
                         .Build();
        // The buffer is sized from the built struct, and the ValueRef writes straight into these
        // bytes.
        std::vector<uint8_t> bytes(type->GetPropertiesSize());
        auto spot = ValueRef::Of(type, bytes.data());
        spot[STR("Location")].Set(VectorValue{100.5, -20.25, 0.1});
        spot[STR("After")].Set(7.0f);
        // After sits directly behind the vector, so its offset equals the vector's size in bytes.
        ASSERT_EQ(type->GetPropertyByName(STR("After"))->GetOffset_Internal(), GetParam().vectorBytes);

        const auto vector = reading::ReadVector(spot[STR("Location")].Address());
        EXPECT_EQ(vector.X, 100.5);
        EXPECT_EQ(vector.Y, -20.25);
        // 100.5 and -20.25 are exact in float. 0.1 is not, so a 12-byte vector reads back 0.1f
        // widened to double.
        EXPECT_EQ(vector.Z, GetParam().vectorBytes == 12 ? static_cast<double>(0.1f) : 0.1);
        // LocationToJson rounds each component half away from zero: 100.5 gives 101, -20.25 gives
        // -20 and 0.1 gives 0.
        EXPECT_EQ(boost::json::serialize(reading::LocationToJson(spot[STR("Location")].Address())),
                  R"({"X":101,"Y":-20,"Z":0})");
    }

    INSTANTIATE_TEST_SUITE_P(Engines, VectorLayout,
                             testing::Values(EngineCase{4, 27, 12}, EngineCase{5, 0, 24}, EngineCase{5, 3, 24}));

    class NonFiniteValues : public testing::TestWithParam<int32_t>
    {
    };

    // JSON has no NaN or infinity: floats and unrounded vectors give null, while a Location
    // keeps its own rule.
    TEST_P(NonFiniteValues, BecomeNullExceptInLocations)
    {
        // Engine 4 runs as 4.27 and engine 5 as 5.1, so both vector layouts are covered.
        Version::Major = GetParam();
        Version::Minor = GetParam() == 4 ? 27 : 1;
        constexpr double Infinity = std::numeric_limits<double>::infinity();
        constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
        auto* type = ClassBuilder(fixture::GamePackage, STR("Readings"))
                         .Add(STR("NaN"), Type::Float())
                         .Add(STR("Infinity"), Type::Float())
                         .Add(STR("MinusInfinity"), Type::Float())
                         .Add(STR("Largest"), Type::Float())
                         .Add(STR("Spot"), Type::Vector())
                         .Build();
        auto* object = NewObject(type);
        auto values = ValueRef::Of(object);
        values[STR("NaN")].Set(std::numeric_limits<float>::quiet_NaN());
        values[STR("Infinity")].Set(std::numeric_limits<float>::infinity());
        values[STR("MinusInfinity")].Set(-std::numeric_limits<float>::infinity());
        values[STR("Largest")].Set(std::numeric_limits<float>::max());
        values[STR("Spot")].Set(VectorValue{NaN, -Infinity, 2.5});

        using namespace reading;
        // Looks a member up by name on the object and gives its address for the readers.
        auto member = [object](RC::StringViewType name) { return MemberByAddress(*object, name); };
        boost::json::object json;
        WriteIfFound(json, "NaN", member(STR("NaN")), FloatToJson);
        WriteIfFound(json, "Infinity", member(STR("Infinity")), FloatToJson);
        WriteIfFound(json, "MinusInfinity", member(STR("MinusInfinity")), FloatToJson);
        WriteIfFound(json, "Largest", member(STR("Largest")), FloatToJson);
        WriteIfFound(json, "Vector", member(STR("Spot")), VectorToJson);
        WriteIfFound(json, "Location", member(STR("Spot")), LocationToJson);
        // The largest finite float is kept as a number. VectorToJson gives null for NaN and
        // infinite components, while LocationToJson gives Lowest for them and rounds 2.5 to 3.
        EXPECT_EQ(boost::json::serialize(json),
                  R"({"NaN":null,"Infinity":null,"MinusInfinity":null,"Largest":3.4028234663852886E38,)"
                  R"("Vector":{"X":null,"Y":null,"Z":2.5E0},"Location":{"X":-2147483648,"Y":-2147483648,"Z":3}})");
    }

    // Names the cases Engine4 and Engine5 instead of by index.
    INSTANTIATE_TEST_SUITE_P(Engines, NonFiniteValues, testing::Values(4, 5),
                             [](const testing::TestParamInfo<int32_t>& info) { return "Engine" + std::to_string(info.param); });

    // Each reader gives one JSON kind. Byte value 2 read as a flag becomes true. 200 and
    // 0xFFFFFFFF stay unsigned, and 5000000000 needs the 64-bit reader. Members that are never
    // written ("Unset") and members that do not exist ("Missing") are left out, while a string set
    // to empty gives "". GUIDs print as four 8-digit uppercase hex words.
    TEST(EngineValues, BecomeTheirJsonValues)
    {
        auto* type = ClassBuilder(fixture::GamePackage, STR("Values"))
                         .Add(STR("Float"), Type::Float())
                         .Add(STR("Byte"), Type::Byte())
                         .Add(STR("Int32"), Type::Int32())
                         .Add(STR("Flag"), Type::Byte())
                         .Add(STR("Flags"), Type::UInt32())
                         .Add(STR("Int64"), Type::Int64())
                         .Add(STR("Empty"), Type::String())
                         .Add(STR("Unset"), Type::String())
                         .Add(STR("Text"), Type::String())
                         .Add(STR("Name"), Type::Name())
                         .Add(STR("Zeros"), Type::Guid())
                         .Add(STR("Guid"), Type::Guid())
                         .Build();
        auto* object = NewObject(type);
        auto values = ValueRef::Of(object);
        values[STR("Float")].Set(0.1f);
        values[STR("Byte")].Set(200);
        values[STR("Int32")].Set(-5);
        values[STR("Flag")].Set(2);
        values[STR("Flags")].Set(0xFFFFFFFFu);
        values[STR("Int64")].Set(int64_t{5000000000});
        values[STR("Empty")].Set(STR(""));
        // Text outside ASCII must come out as the same characters in UTF-8.
        values[STR("Text")].Set(STR("Gr\u00fc\u00dfe \U0001F69A"));
        values[STR("Name")].Set(STR("Cargo_Logs"));
        values[STR("Guid")].Set(GuidValue{1, 2, 0xABCDEF01, 0xFFFFFFFF});

        using namespace reading;
        auto member = [object](RC::StringViewType name) { return MemberByAddress(*object, name); };
        boost::json::object json;
        WriteIfFound(json, "Float", member(STR("Float")), FloatToJson);
        WriteIfFound(json, "Byte", member(STR("Byte")), ReadByte);
        WriteIfFound(json, "Int32", member(STR("Int32")), ReadInt32);
        WriteIfFound(json, "Flag", member(STR("Flag")), ReadBool);
        WriteIfFound(json, "Flags", member(STR("Flags")), ReadUInt32);
        WriteIfFound(json, "Int64", member(STR("Int64")), ReadInt64);
        WriteIfFound(json, "Empty", member(STR("Empty")), ReadString);
        WriteIfFound(json, "Unset", member(STR("Unset")), ReadString);
        WriteIfFound(json, "Missing", member(STR("Missing")), ReadInt32);
        WriteIfFound(json, "Text", member(STR("Text")), ReadString);
        WriteIfFound(json, "Name", member(STR("Name")), ReadName);
        WriteIfFound(json, "Zeros", member(STR("Zeros")), ReadGuid);
        WriteIfFound(json, "Guid", member(STR("Guid")), ReadGuid);

        EXPECT_EQ(boost::json::serialize(json),
                  R"({"Float":1.0000000149011612E-1,"Byte":200,"Int32":-5,"Flag":true,"Flags":4294967295,)"
                  R"("Int64":5000000000,"Empty":"","Text":"Grüße 🚚","Name":"Cargo_Logs",)"
                  R"("Zeros":"00000000000000000000000000000000","Guid":"0000000100000002ABCDEF01FFFFFFFF"})");
        // The float is stored as the double of the float, not as the decimal 0.1. Unsigned sources
        // give unsigned JSON integers and Int32 gives a signed one.
        EXPECT_EQ(json.at("Float").as_double(), static_cast<double>(0.1f));
        EXPECT_TRUE(json.at("Byte").is_uint64());
        EXPECT_TRUE(json.at("Flags").is_uint64());
        EXPECT_TRUE(json.at("Int32").is_int64());
    }

    struct FrameCase
    {
        // Which of the frame's two ways to name the running function are filled in.
        FrameShape shape;
        // Whether ExecutingFunction should return the called function for this shape.
        bool found;
    };

    void PrintTo(const FrameCase& c, std::ostream* out)
    {
        *out << "native " << c.shape.NativeFunctionSet << ", before code " << c.shape.FunctionBeforeCode;
    }

    class ExecutingFunctionOfFrame : public testing::TestWithParam<FrameCase>
    {
    };

    // The native function is used when set. Otherwise the function recorded just before the code
    // position is used. With neither, the result is null. The extractor only records what it sees
    // and returns true.
    TEST_P(ExecutingFunctionOfFrame, IsTheNativeFunctionElseTheWordBeforeTheCode)
    {
        auto game = fixture::BuildPlayerController({{STR("ServerResetVehicleAt")}});
        auto* function = game.Function(STR("ServerResetVehicleAt"));
        ParamBlock params(function);
        UFunction* seen = nullptr;
        fixture::RunExtractor(
            [&seen](UnrealScriptFunctionCallableContext& context, boost::json::object&) {
                seen = reading::ExecutingFunction(context.TheStack);
                return true;
            },
            game.NewController(std::nullopt), function, params, GetParam().shape);
        EXPECT_EQ(seen, GetParam().found ? function : nullptr);
    }

    INSTANTIATE_TEST_SUITE_P(Shapes, ExecutingFunctionOfFrame,
                             testing::Values(FrameCase{{.NativeFunctionSet = true, .FunctionBeforeCode = false}, true},
                                             FrameCase{{.NativeFunctionSet = false, .FunctionBeforeCode = true}, true},
                                             FrameCase{{.NativeFunctionSet = false, .FunctionBeforeCode = false}, false}));

    // A default-constructed frame has neither source, so the result is null.
    TEST(ExecutingFunction, WithoutNativeFunctionOrCodePositionIsNone)
    {
        FFrame frame;
        EXPECT_EQ(reading::ExecutingFunction(frame), nullptr);
    }

    // At gives nothing for an array without storage, an array without an element property (even
    // one holding 2 elements), a member that is not an array, and a missing member. This test
    // finds members with MemberByProperty, not MemberByAddress.
    TEST(EngineArray, IsAbsentWithoutStorageOrElementProperty)
    {
        auto* type = ClassBuilder(fixture::GamePackage, STR("Lists"))
                         .Add(STR("Numbers"), Type::Array(Type::Int32()))
                         .Add(STR("Opaque"), Type::OpaqueArray())
                         .Add(STR("Plain"), Type::Int32())
                         .Build();
        auto* object = NewObject(type);
        auto lists = ValueRef::Of(object);
        auto member = [object](RC::StringViewType name) { return reading::MemberByProperty(*object, name); };

        EXPECT_FALSE(reading::EngineArray::At(member(STR("Numbers"))));
        lists[STR("Opaque")].SetNum(2);
        EXPECT_FALSE(reading::EngineArray::At(member(STR("Opaque"))));
        EXPECT_FALSE(reading::EngineArray::At(member(STR("Plain"))));
        EXPECT_FALSE(reading::EngineArray::At(member(STR("Missing"))));

        lists[STR("Numbers")].SetNum(2);
        lists[STR("Numbers")][1].Set(-7);
        const auto numbers = reading::EngineArray::At(member(STR("Numbers")));
        ASSERT_TRUE(numbers);
        EXPECT_EQ(numbers->Num(), 2);
        // No element type is reported for this Int32 array.
        EXPECT_EQ(numbers->ElementType(), nullptr);
        EXPECT_EQ(reading::ReadInt32(numbers->Element(1)), -7);

        // The storage is read again for every element.
        lists[STR("Numbers")].Set(nullptr);
        // The view obtained earlier does not keep a pointer to the old storage: once the storage
        // is cleared, Element returns null.
        EXPECT_EQ(numbers->Element(1), nullptr);
    }

    // PlayerGuidOf needs an object, a set PlayerState member, and CharacterGuid declared on that
    // state's own class. A state whose class only inherits CharacterGuid from BaseState is not
    // found. A character with no state, a class without PlayerState, and a null object each give
    // nullopt.
    TEST(PlayerGuid, NeedsEveryStepOfThePath)
    {
        auto* baseState = ClassBuilder(fixture::GamePackage, STR("BaseState")).Add(STR("CharacterGuid"), Type::Guid()).Build();
        auto* derivedState = ClassBuilder(fixture::GamePackage, STR("DerivedState")).Super(baseState).Build();
        auto* character = ClassBuilder(fixture::GamePackage, STR("Character"))
                              .Add(STR("PlayerState"), Type::Object())
                              .Build();
        auto* bare = ClassBuilder(fixture::GamePackage, STR("Bare")).Build();

        auto* withGuid = NewObject(character);
        auto* state = NewObject(baseState);
        ValueRef::Of(state)[STR("CharacterGuid")].Set(GuidValue{1, 2, 3, 4});
        ValueRef::Of(withGuid)[STR("PlayerState")].Set(state);
        EXPECT_EQ(reading::PlayerGuidOf(withGuid), "00000001000000020000000300000004");

        auto* inheritedGuid = NewObject(character);
        ValueRef::Of(inheritedGuid)[STR("PlayerState")].Set(NewObject(derivedState));
        EXPECT_EQ(reading::PlayerGuidOf(inheritedGuid), std::nullopt) << "the GUID is looked up on the state's own class";
        EXPECT_EQ(reading::PlayerGuidOf(NewObject(character)), std::nullopt);
        EXPECT_EQ(reading::PlayerGuidOf(NewObject(bare)), std::nullopt);
        EXPECT_EQ(reading::PlayerGuidOf(nullptr), std::nullopt);
    }
} // namespace
