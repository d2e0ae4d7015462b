// The host run as a user runs it, as a process of its own: its log shows the mod loading,
// registering its hooks and turning the scenario's calls into events, and a signal or the
// end of --duration ends it cleanly.

#include "support/ChildProcess.hpp"
#include "support/GameFixture.hpp"
#include "support/RawConnection.hpp"
#include "support/TempDirectory.hpp"

#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace
{
    using fixture::ChildProcess;

    // The vector is taken by value, so inserting the host path does not change the caller's
    // arguments.
    fixture::ChildProcess StartHost(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), CINDERVALE_HOST_PATH);
        // Ports of their own, so that hosts of tests running side by side never meet.
        return ChildProcess::Start(arguments, {{"MOD_MANAGEMENT_PORT", std::to_string(fixture::PickFreePort())},
                                               {"MOD_SERVER_PORT", std::to_string(fixture::PickFreePort())}});
    }

    // A line that is not present gives lines.size(), which the caller treats as missing.
    size_t Position(const ChildProcess::Lines& lines, std::string_view line)
    {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    size_t Count(const ChildProcess::Lines& lines, std::string_view line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::string Utf8(RC::StringViewType text) { return RC::StandIn::ToUtf8(text); }

    // These three functions are registered as post-hooks and every other one as a hook, which
    // decides the wording of each expected registration line.
    bool IsPostHook(RC::StringViewType name)
    {
        return name == STR("ServerLoadCargo") || name == STR("ServerSignContract") || name == STR("ServerChangeEventState");
    }

    // The rate and engine version a host reports when no --tick-hz or --engine-version is given.
    constexpr const char* RunningLine = "[2] [Host] Game thread running at 60 Hz, engine version 5.1";

    TEST(HostRun, LogShowsTheModLoadingItsHooksAndTheScenariosCallsBecomingEvents)
    {
        fixture::TempDirectory files;
        // ghost has a null GUID, so its call is the one that logs "Could not get CharacterGuid";
        // ada's two calls become events.
        const auto scenario = files.Write("scenario.json", R"({
            "players": [
                {"name": "ada", "guid": "0000000100000002000000030000000a", "nickname": "Ada"},
                {"name": "ghost", "guid": null}
            ],
            "steps": [
                {"player": "ada", "call": "ServerTeleportCharacter",
                 "params": {"AbsoluteLocation": {"X": 100.5, "Y": -100.5, "Z": 0.49}, "bCharge": true}},
                {"wait_ms": 10, "player": "ada", "call": "ServerLoadCargo",
                 "params": {"Cargo": {"Net_CargoKey": "Cargo_Logs", "Net_Payment": {"BaseValue": 2500}}}},
                {"player": "ghost", "call": "ServerResetVehicleAt"}
            ]})");
        const auto script = files.Write("hello.lua", "print('hello from', _VERSION)\n");
        const auto failing = files.Write("failing.lua", "error('boom')\n");
        // Two scripts show that a failing one does not stop the next; the rate and engine version
        // flags reappear in the running line checked below.
        auto host = StartHost({"--scenario", scenario, "--script", script, "--script", failing, "--engine-version", "4.27",
                               "--tick-hz", "30"});

        // This line comes from the last step, so waiting for it means the whole scenario has been
        // played before the host is stopped.
        ASSERT_TRUE(host.WaitForLine("[3] Could not get CharacterGuid for hook ServerResetVehicleAt")) << host.Errors();
        host.Signal(SIGTERM);
        ASSERT_EQ(host.WaitForExit(), 0) << host.Errors();
        const auto& lines = host.Output();

        std::vector<std::string> registrations;
        for (const auto& line : lines)
        {
            if (line.starts_with("[2] Registered "))
            {
                // The registration IDs are cut off so the list compares only the kind and path of
                // each hook.
                registrations.push_back(line.substr(0, line.find(" with IDs (")));
            }
        }
        std::vector<std::string> expected;
        for (const auto& name : fixture::HookedFunctionNames())
        {
            expected.push_back(std::string("[2] Registered ") + (IsPostHook(name) ? "post-hook" : "hook") + " for " +
                               Utf8(fixture::HookedFunctionPath(name)));
        }
        // Hooks are registered in the order HookedFunctionNames lists them.
        EXPECT_EQ(registrations, expected);

        // The platform's order: the mod is made, hooks, Lua start and scripts, then the game runs.
        const std::vector<std::string> milestones = {
            "[2] [CindervaleMods] mod loaded",
            expected.front() + " with IDs (1, 2)",
            "[2] [Lua] hello from\tLua 5.4",
            "[3] [Host] Lua script " + failing + " failed: " + failing + ":1: boom",
            "[2] [Host] Game thread running at 30 Hz, engine version 4.27",
            "[2] Start of hook ServerTeleportCharacter",
            "[2] Start of post-hook ServerLoadCargo",
            "[2] Start of hook ServerResetVehicleAt",
            "[3] Could not get CharacterGuid for hook ServerResetVehicleAt",
        };
        std::vector<size_t> positions;
        for (const auto& line : milestones)
        {
            // A missing milestone sits at lines.size() and fails here; is_sorted then checks that
            // the milestones came in this order.
            positions.push_back(Position(lines, line));
            EXPECT_LT(positions.back(), lines.size()) << "missing: " << line;
        }
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));

        // Calls of a player with a GUID become events: no line says one was dropped.
        const auto dropped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            // Each of these messages marks a call that did not become an event.
            return line.find("Could not get CharacterGuid") != std::string::npos ||
                   line.find("Data extraction failed") != std::string::npos ||
                   line.find("Exception in data extractor") != std::string::npos;
        });
        // Only ghost's call is dropped, so exactly one line matches.
        EXPECT_EQ(dropped, 1);
    }

    TEST(HostRun, RepeatingScenarioPlaysItsStepsAgainInOrder)
    {
        fixture::TempDirectory files;
        // A repeating scenario needs a step with a wait above zero, here 5 ms before each round.
        const auto scenario = files.Write("scenario.json", R"({
            "players": [{"name": "bo", "guid": "0000000B0000000C0000000D0000000E"}],
            "repeat": true,
            "steps": [
                {"wait_ms": 5, "player": "bo", "call": "ServerAddPolicePlayer"},
                {"player": "bo", "call": "ServerRemovePolicePlayer"}
            ]})");
        auto host = StartHost({"--scenario", scenario});
        const std::string added = "[2] Start of hook ServerAddPolicePlayer";
        const std::string removed = "[2] Start of hook ServerRemovePolicePlayer";
        // Three removals mean that at least three rounds ran; the output is copied only after
        // that.
        ASSERT_TRUE(host.WaitUntil([&](const ChildProcess::Lines& lines) { return Count(lines, removed) >= 3; }))
            << host.Errors();

        std::vector<std::string> calls;
        std::copy_if(host.Output().begin(), host.Output().end(), std::back_inserter(calls),
                     [&](const std::string& line) { return line == added || line == removed; });
        // Calls must alternate from the first one on; a trailing add without its removal still
        // passes, since only the position of each call is checked.
        for (size_t index = 0; index < calls.size(); ++index)
        {
            EXPECT_EQ(calls[index], index % 2 == 0 ? added : removed) << "call " << index;
        }
    }

    // How a run is stopped: by a signal, or by --duration when signal is 0; reason is the text the
    // host prints in its stop line.
    struct StopCase
    {
        const char* name;
        int signal; // 0: --duration ends the run
        const char* reason;
        friend void PrintTo(const StopCase& value, std::ostream* out) { *out << value.name; }
    };

    class HostStop : public testing::TestWithParam<StopCase>
    {
    };

    TEST_P(HostStop, UninstallsTheModAndExitsWithZero)
    {
        const auto& stop = GetParam();
        std::vector<std::string> arguments = {"--no-scenario"};
        if (!stop.signal)
        {
            // --duration 0.2 ends the run on its own, with no signal sent.
            arguments.insert(arguments.end(), {"--duration", "0.2"});
        }
        auto host = StartHost(arguments);
        // The stop is only triggered once the game thread reports that it is running.
        ASSERT_TRUE(host.WaitForLine(RunningLine)) << host.Errors();
        if (stop.signal)
        {
            host.Signal(stop.signal);
        }
        ASSERT_EQ(host.WaitForExit(), 0) << host.Errors();

        // The expected tail of the log: the stop reason, one unregistering line per hooked
        // function in their order, then the two closing lines.
        std::vector<std::string> expected = {std::string("[2] [Host] Stopping on ") + stop.reason,
                                             "[1] Unregistering 23 hooks..."};
        for (const auto& name : fixture::HookedFunctionNames())
        {
            expected.push_back("[2] Unregistered hook for " + Utf8(fixture::HookedFunctionPath(name)));
        }
        expected.insert(expected.end(), {"[1] All hooks unregistered.", "[2] [Host] Stopped"});
        const auto& lines = host.Output();
        ASSERT_GE(lines.size(), expected.size());
        // Only the last lines are compared, so nothing may be printed after "[Host] Stopped".
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()),
                  expected);
        // Nothing held this stop up, so no line anywhere says that Lua does.
        EXPECT_EQ(Count(lines, "[3] [Host] Lua is holding up the stop; Ctrl+C (SIGINT) or SIGTERM now exits at once, "
                               "without unloading the mod"),
                  0u);
        // An empty error stream also shows that the stop printed no warnings there.
        EXPECT_EQ(host.Errors(), "");
    }

    INSTANTIATE_TEST_SUITE_P(Ways, HostStop,
                             testing::Values(StopCase{"SIGTERM", SIGTERM, "SIGTERM"}, StopCase{"SIGINT", SIGINT, "SIGINT"},
                                             StopCase{"Duration", 0, "the end of --duration"}),
                             [](const auto& info) { return std::string(info.param.name); });
} // namespace
