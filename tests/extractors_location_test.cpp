/*
 * Tests the three extractors that read an AbsoluteLocation parameter: teleporting a character,
 * teleporting a vehicle and respawning a character. Locations are written as whole numbers. Only
 * the character teleport adds the bCharge and bIsRespawn flags, and each flag only when the called
 * function has it. The Extractors table pairs each extractor with its hook name, so that the
 * failure checks run over all three.
 */
#include "extractors/LocationExtractors.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // Each hooked function takes all three parameters; RespawnOnly and NoLocation lack some of
    // them to show what happens when a parameter is absent.
    const std::vector<Member> AllParameters = {
        {STR("AbsoluteLocation"), Type::Vector()},
        {STR("bCharge"), Type::Bool()},
        {STR("bIsRespawn"), Type::Bool()},
    };

    fixture::PlayerControllerFixture LocationGame()
    {
        return fixture::BuildPlayerController({
            {STR("ServerTeleportCharacter"), AllParameters},
            {STR("ServerTeleportVehicle"), AllParameters},
            {STR("ServerRespawnCharacter"), AllParameters},
            {STR("RespawnOnly"), {{STR("AbsoluteLocation"), Type::Vector()}, {STR("bIsRespawn"), Type::Bool()}}},
            {STR("NoLocation"), {{STR("bCharge"), Type::Bool()}}},
        });
    }

    TEST(ExtractTeleportCharacter, WritesTheRoundedLocationThenBothFlagsThroughTheHook)
    {
        auto game = LocationGame();
        RegisterPlayerControllerHooks();
        auto* function = game.Function(STR("ServerTeleportCharacter"));
        ParamBlock params(function);
        // Halves round away from zero: 100.5 gives 101, -100.5 gives -101 and 0.49 gives 0.
        // bIsRespawn is left unset and is written as false.
        params[STR("AbsoluteLocation")].Set(VectorValue{100.5, -100.5, 0.49});
        params[STR("bCharge")].Set(true);

        ProcessEvent(game.NewController(GuidValue{1, 1, 1, 1}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  R"({"CharacterGuid":"00000001000000010000000100000001",)"
                  R"("AbsoluteLocation":{"X":101,"Y":-101,"Z":0},"bCharge":true,"bIsRespawn":false})");
    }

    TEST(ExtractTeleportCharacter, WritesOnlyTheFlagsTheFunctionHas)
    {
        auto game = LocationGame();
        auto* function = game.Function(STR("RespawnOnly"));
        ParamBlock params(function);
        params[STR("AbsoluteLocation")].Set(VectorValue{-2.5, 2.5, 1e10});
        // A bool holding 2 is written as true. For the location, -2.5 and 2.5 round to -3 and 3,
        // and 1e10, beyond the 32-bit range, comes out as -2147483648; bCharge is absent from
        // RespawnOnly and so from the JSON.
        params[STR("bIsRespawn")].Set(2);

        const auto run = fixture::RunExtractor(ExtractTeleportCharacter, game.NewController(GuidValue{}), function, params);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.Json(),
                  R"({"CharacterGuid":"PLAYER","AbsoluteLocation":{"X":-3,"Y":3,"Z":-2147483648},"bIsRespawn":true})");
    }

    // Pairs an extractor with the hook name that begins its log lines.
    struct Extractor
    {
        HookDataExtractor extract;
        RC::StringType hook;
    };

    const std::vector<Extractor> Extractors = {
        {ExtractTeleportCharacter, STR("ServerTeleportCharacter")},
        {ExtractTeleportVehicle, STR("ServerTeleportVehicle")},
        {ExtractRespawnCharacter, STR("ServerRespawnCharacter")},
    };

    TEST(LocationExtractors, VehicleTeleportAndRespawnWriteNoFlags)
    {
        auto game = LocationGame();
        // The first entry is the character teleport, which writes flags; the other two must write
        // only the location, even with both flags set.
        for (const auto& extractor : std::vector<Extractor>(Extractors.begin() + 1, Extractors.end()))
        {
            auto* function = game.Function(extractor.hook);
            ParamBlock params(function);
            params[STR("AbsoluteLocation")].Set(VectorValue{1, 2, 3});
            params[STR("bCharge")].Set(true);
            params[STR("bIsRespawn")].Set(true);
            const auto run = fixture::RunExtractor(extractor.extract, game.NewController(GuidValue{}), function, params);
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","AbsoluteLocation":{"X":1,"Y":2,"Z":3}})");
        }
    }

    TEST(LocationExtractors, DropTheEventWithoutALocation)
    {
        auto game = LocationGame();
        for (const auto& extractor : Extractors)
        {
            SCOPED_TRACE(ToUtf8(extractor.hook));
            LogCapture log;
            // NoLocation has no AbsoluteLocation, so each extractor fails with one line that
            // begins with its own hook name.
            ParamBlock noLocation(game.Function(STR("NoLocation")));
            auto run = fixture::RunExtractor(extractor.extract, game.NewController(GuidValue{}),
                                             game.Function(STR("NoLocation")), noLocation);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER"})");
            EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{3, extractor.hook + STR(": AbsoluteLocation property not found\n")}}));

            // Without an executing function or a parameter block: silently.
            log.Clear();
            ParamBlock params(game.Function(extractor.hook));
            for (const FrameShape shape : {FrameShape{.NativeFunctionSet = false, .FunctionBeforeCode = false},
                                           FrameShape{.LocalsSet = false}})
            {
                run = fixture::RunExtractor(extractor.extract, game.NewController(GuidValue{}), game.Function(extractor.hook),
                                            params, shape);
                EXPECT_FALSE(run.result);
            }
            EXPECT_TRUE(log.Lines().empty());
        }
    }
} // namespace
