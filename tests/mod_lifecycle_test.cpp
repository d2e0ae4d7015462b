/*
 * Checks the mod object's lifecycle against the hook registry and the captured log. It covers the
 * text logged on construction, and that every on_unreal_init first unregisters what is registered
 * and then registers 23 hooks. It also checks that the destructor unregisters them, and that each
 * hooked call runs its hook's code and puts events on EventQueue. Expected log lines are rebuilt
 * from HookManager::RegisteredHooks and the fixture's list of hooked function names, which must be
 * in the same order. The port reader is tested at the end.
 */
#include "CindervaleMods.hpp"
#include "hooks/EventQueue.hpp"
#include "hooks/HookManager.hpp"
#include "util/Environment.hpp"
#include "util/TextConversion.hpp"

#include "support/GameFixture.hpp"

#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <boost/json.hpp>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

using namespace RC::StandIn;

namespace
{
    // These functions are hooked after the call instead of before, so their log lines read
    // 'post-hook' instead of 'hook'.
    const std::set<RC::StringType> PostHooks = {STR("ServerLoadCargo"), STR("ServerSignContract"), STR("ServerChangeEventState")};

    // The registry's lines, without the lines of anything else the start-up does.
    std::vector<LogLine> RegistryLines(const LogCapture& log)
    {
        std::vector<LogLine> lines;
        for (auto& line : log.Lines())
        {
            const RC::StringViewType text = line.Text;
            // Keeps only lines of the registry, so log lines from the HTTP server or other
            // start-up code do not break the comparison.
            if (text.starts_with(STR("Registered ")) || text.starts_with(STR("Unregister")) || text.starts_with(STR("All hooks")))
            {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }

    std::vector<LogLine> ExpectedRegistrations()
    {
        std::vector<LogLine> lines;
        // Row i of RegisteredHooks must belong to the i-th hooked name, so registration order is
        // checked too; the IDs in the expected text are copied from the registry, so format and
        // order are compared, not particular ID values.
        for (size_t row = 0; row < HookManager::RegisteredHooks.size(); ++row)
        {
            const auto& registration = HookManager::RegisteredHooks[row];
            const auto& name = fixture::HookedFunctionNames()[row];
            EXPECT_EQ(registration.functionPath, fixture::HookedFunctionPath(name));
            const auto* format = PostHooks.contains(name) ? STR("Registered post-hook for {} with IDs ({}, {})")
                                                           : STR("Registered hook for {} with IDs ({}, {})");
            lines.push_back({2, fmt::format(RC::StringViewType(format), registration.functionPath, registration.hookIds.first,
                                            registration.hookIds.second)});
        }
        return lines;
    }

    std::vector<LogLine> ExpectedUnregistrations(const std::vector<HookRegistration>& registrations)
    {
        // The block always opens with a count line and closes with 'All hooks unregistered.', even
        // for zero hooks, which is what the first start-up logs.
        std::vector<LogLine> lines{{1, fmt::format(STR("Unregistering {} hooks..."), registrations.size())}};
        for (const auto& registration : registrations)
        {
            lines.push_back({2, STR("Unregistered hook for ") + registration.functionPath});
        }
        lines.push_back({1, STR("All hooks unregistered.")});
        return lines;
    }

    // Each hooked path must hold exactly this many pre and post callbacks: 1 after any number of
    // start-ups shows they do not pile up, and 0 follows destruction.
    void ExpectHooked(size_t callbacks)
    {
        for (const auto& name : fixture::HookedFunctionNames())
        {
            EXPECT_EQ(HookCount(fixture::HookedFunctionPath(name)), (std::pair<size_t, size_t>{callbacks, callbacks}));
        }
    }
} // namespace

TEST(ModObject, DescribesItselfAndSaysItLoaded)
{
    LogCapture log;
    CindervaleMods mod;
    EXPECT_EQ(mod.ModName, STR("CindervaleMods"));
    EXPECT_EQ(mod.ModVersion, STR("0.1.0"));
    EXPECT_EQ(mod.ModDescription, STR("Mods for Cindervale and Cindervale dedicated server"));
    EXPECT_FALSE(mod.ModAuthors.empty());
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("[CindervaleMods] mod loaded\n")}}));
}

TEST(ModObject, EachStartUpRegistersThe23HooksOnceAndTheDestructorUnregistersThem)
{
    LogCapture log;
    auto* mod = new CindervaleMods();

    mod->on_unreal_init();
    ASSERT_EQ(HookManager::RegisteredHooks.size(), 23u);
    // Even the first start-up logs an unregistration block, with a count of zero.
    auto expected = ExpectedUnregistrations({});
    for (auto& line : ExpectedRegistrations())
    {
        expected.push_back(line);
    }
    EXPECT_EQ(RegistryLines(log), expected);
    ExpectHooked(1);
    for (const auto& name : fixture::HookedFunctionNames())
    {
        // Every hook is registered with nullptr as its custom data.
        EXPECT_EQ(HookCustomData(fixture::HookedFunctionPath(name)), std::vector<void*>{nullptr});
    }

    // Takes a copy of this round's registrations, because the next start-up replaces them and the
    // expected unregistration lines must name these.
    const auto first = HookManager::RegisteredHooks;
    log.Clear();
    mod->on_unreal_init();
    ASSERT_EQ(HookManager::RegisteredHooks.size(), 23u);
    expected = ExpectedUnregistrations(first);
    for (auto& line : ExpectedRegistrations())
    {
        expected.push_back(line);
    }
    EXPECT_EQ(RegistryLines(log), expected);
    ExpectHooked(1);

    const auto second = HookManager::RegisteredHooks;
    log.Clear();
    // Deleting the mod must log the unregistration of exactly the second round's hooks and leave
    // the registry empty.
    delete mod;
    EXPECT_EQ(RegistryLines(log), ExpectedUnregistrations(second));
    EXPECT_TRUE(HookManager::RegisteredHooks.empty());
    ExpectHooked(0);
}

// Calls without parameters: the 20 extractors miss what they need and drop their events,
// the three hooks without one publish the GUID alone.
TEST(ModObject, EveryHookedCallRunsItsHooksExtractor)
{
    std::vector<fixture::FunctionSpec> functions;
    for (const auto& name : fixture::HookedFunctionNames())
    {
        functions.push_back({name});
    }
    const auto game = fixture::BuildPlayerController(functions);
    CindervaleMods mod;
    mod.on_unreal_init();

    // Each GUID part prints as eight hex digits, so parts 1, 2, 3 and 10 give
    // 0000000100000002000000030000000A in the events below.
    auto* controller = game.NewController(GuidValue{1, 2, 3, 10});
    LogCapture log;
    for (const auto& name : fixture::HookedFunctionNames())
    {
        // Passing nullptr parameters gives every extractor nothing to read.
        controller->ProcessEvent(game.Function(name), nullptr);
    }

    const std::vector<RC::StringType> withoutExtractor = {STR("ServerResetVehicleAt"), STR("ServerAddPolicePlayer"),
                                                          STR("ServerRemovePolicePlayer")};
    std::vector<LogLine> starts;
    std::vector<LogLine> failures;
    for (const auto& name : fixture::HookedFunctionNames())
    {
        const RC::StringType kind = PostHooks.contains(name) ? STR("post-hook ") : STR("hook ");
        starts.push_back({2, STR("Start of ") + kind + name});
        // Every hook outside withoutExtractor is expected to log a failed extraction, in the same
        // order as the start lines.
        if (std::find(withoutExtractor.begin(), withoutExtractor.end(), name) == withoutExtractor.end())
        {
            failures.push_back({2, STR("Data extraction failed or was aborted for ") + kind + name});
        }
    }
    EXPECT_EQ(log.StartingWith(STR("Start of ")), starts);
    EXPECT_EQ(log.StartingWith(STR("Data extraction failed")), failures);

    // Reading from 0 returns every event queued so far; only the three hooks without an extractor
    // add one, in call order.
    const auto events = EventQueue::Instance().GetEventsSince(0);
    ASSERT_EQ(events.size(), withoutExtractor.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(events[i].event.at("hook").as_string(), WideToUtf8(withoutExtractor[i]));
        EXPECT_EQ(boost::json::serialize(events[i].event.at("data")), R"({"CharacterGuid":"0000000100000002000000030000000A"})");
    }
}

TEST(Environment, PortsAreReadAsAtoiReadsThem)
{
    // Each case pairs a text with the port atoi would give. Leading whitespace and one sign are
    // accepted, and parsing stops at the first non-digit. Text with no leading digits gives 0, and
    // 70000 comes back unchanged with no range check.
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"5001", 5001}, {"  42", 42}, {"\t+7", 7}, {"-1", -1}, {"8080abc", 8080}, {"12 34", 12},
        {"abc", 0},    {"", 0},      {"+", 0},    {" -x", 0}, {"70000", 70000},
    };
    for (auto [text, port] : cases)
    {
        setenv("CINDERVALE_TEST_PORT", text, 1);
        EXPECT_EQ(ReadPortVariable("CINDERVALE_TEST_PORT", 5001), port) << '"' << text << '"';
    }
    // With the variable unset the default 5001 comes back, whereas an empty value gives 0.
    unsetenv("CINDERVALE_TEST_PORT");
    EXPECT_EQ(ReadPortVariable("CINDERVALE_TEST_PORT", 5001), 5001);
}
