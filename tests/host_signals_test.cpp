// The host's signals beyond the plain stop: SIGHUP restarts Lua as the platform restarts its
// mods, and a stop that Lua holds up says so after a while and is cut short by a second stop
// signal.

#include "SignalWatcher.hpp"
#include "support/ChildProcess.hpp"
#include "support/LuaServerFixture.hpp"
#include "support/RawConnection.hpp"
#include "support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using fixture::ChildProcess;

    struct Host
    {
        uint16_t luaPort = fixture::PickFreePort();
        ChildProcess process;

        explicit Host(std::vector<std::string> arguments)
            : process(Start(std::move(arguments), luaPort))
        {
        }

        static ChildProcess Start(std::vector<std::string> arguments, uint16_t luaPort)
        {
            arguments.insert(arguments.begin(), {CINDERVALE_HOST_PATH, "--no-scenario"});
            return ChildProcess::Start(arguments, {{"MOD_MANAGEMENT_PORT", std::to_string(fixture::PickFreePort())},
                                                   {"MOD_SERVER_PORT", std::to_string(luaPort)}});
        }
    };

    size_t Count(const ChildProcess::Lines& lines, std::string_view line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Counts its loads in a file beside itself and answers with the number of the load that
    // made its state. The ballast makes closing the state take a while, as a state that
    // holds a mod's data does, so that ticks fall into the close.
    constexpr const char* CountingScript = R"(
        local counter = debug.getinfo(1, 'S').source:match('^@(.*/)') .. 'loads'
        local file = io.open(counter, 'r')
        local loads = (file and tonumber(file:read('a')) or 0) + 1
        if file then file:close() end
        file = assert(io.open(counter, 'w'))
        file:write(loads)
        file:close()
        ballast = {}
        for i = 1, 200000 do ballast[i] = {i} end
        function __CppDispatchRequest() return 200, 'load ' .. loads, 'text/plain' end
        print('loaded ' .. loads)
    )";

    // Sends one request after the other until told to stop, and keeps each answer together
    // with whether it was sent after the host had said that its last restart was done.
    class SteadyClient
    {
    public:
        struct Answer
        {
            std::string bytes;
            bool afterLastRestart;
        };

        explicit SteadyClient(uint16_t port)
            : Worker(std::async(std::launch::async, [this, port] { return Run(port); }))
        {
        }

        // Waits until `more` answers beyond those so far have arrived.
        void WaitForMoreAnswers(int more)
        {
            const int target = Answered.load() + more;
            for (int seen = Answered.load(); seen < target; seen = Answered.load())
            {
                Answered.wait(seen);
            }
        }

        void MarkLastRestartDone() { LastRestartDone = true; }

        std::vector<Answer> Stop()
        {
            Stopping = true;
            return Worker.get();
        }

    private:
        std::vector<Answer> Run(uint16_t port)
        {
            std::vector<Answer> answers;
            // Bounded, so that a host that stops answering cannot keep the client for ever.
            while (!Stopping && answers.size() < 20000)
            {
                const bool after = LastRestartDone.load();
                answers.push_back({fixture::Exchange(port, "GET / HTTP/1.1\r\n\r\n"), after});
                Answered.fetch_add(1);
                Answered.notify_all();
            }
            return answers;
        }

        std::atomic<int> Answered{0};
        std::atomic<bool> LastRestartDone{false};
        std::atomic<bool> Stopping{false};
        std::future<std::vector<Answer>> Worker;
    };

    constexpr const char* HeldUpNotice = "[3] [Host] Lua is holding up the stop; Ctrl+C (SIGINT) or SIGTERM now "
                                         "exits at once, without unloading the mod";

    std::string LoadAnswer(int load) { return fixture::LuaAnswer("200 OK", "text/plain", "load " + std::to_string(load)); }

    TEST(HostSignals, SighupRestartsLuaWhileRequestsFlowAndTheNewStateAnswers)
    {
        fixture::TempDirectory files;
        const auto script = files.Write("counting.lua", CountingScript);
        Host host({"--tick-hz", "1000", "--script", script});
        auto& process = host.process;
        ASSERT_TRUE(process.WaitForLine("[2] [Host] Game thread running at 1000 Hz, engine version 5.1")) << process.Errors();

        SteadyClient client(host.luaPort);
        client.WaitForMoreAnswers(3);
        constexpr int Restarts = 2;
        for (int restart = 1; restart <= Restarts; ++restart)
        {
            process.Signal(SIGHUP);
            ASSERT_TRUE(process.WaitUntil([&](const auto& lines) {
                return Count(lines, "[2] [Host] Lua restarted") == static_cast<size_t>(restart);
            })) << process.Errors();
            client.WaitForMoreAnswers(3);
        }
        client.MarkLastRestartDone();
        client.WaitForMoreAnswers(3);
        const auto answers = client.Stop();
        process.Signal(SIGTERM);
        ASSERT_EQ(process.WaitForExit(), 0) << process.Errors();
        EXPECT_EQ(process.Errors(), "");

        // Every request is answered, by the state of its time: no answer of an older load after
        // one of a newer, each load answers, and after the last restart only the newest.
        int load = 1;
        std::vector<int> loadsSeen = {1};
        for (size_t index = 0; index < answers.size(); ++index)
        {
            const auto& answer = answers[index];
            if (load <= Restarts && answer.bytes == LoadAnswer(load + 1))
            {
                loadsSeen.push_back(++load);
            }
            ASSERT_EQ(answer.bytes, LoadAnswer(load)) << "answer " << index;
            if (answer.afterLastRestart)
            {
                EXPECT_EQ(load, Restarts + 1) << "answer " << index;
            }
        }
        EXPECT_EQ(loadsSeen, (std::vector<int>{1, 2, 3}));

        const auto& lines = process.Output();
        for (int restart = 1; restart <= Restarts + 1; ++restart)
        {
            EXPECT_EQ(Count(lines, "[2] [Lua] loaded " + std::to_string(restart)), 1u);
        }
        EXPECT_EQ(Count(lines, "[2] [Host] Restarting Lua on SIGHUP"), static_cast<size_t>(Restarts));
        // A restart is no stop: nothing held one up.
        EXPECT_EQ(Count(lines, HeldUpNotice), 0u);
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("[3] [LuaHttpServer]") || line.starts_with("[4] ");
        }));
    }

    struct StuckCase
    {
        const char* name;
        const char* script;
        // Whether the script loops only once a request reaches it, on the game thread.
        bool inDispatch;
        // Whether Lua is restarted (SIGHUP) before that request.
        bool restartFirst;
        int firstSignal; // 0: --duration ends the run
        const char* stoppingLine;
        int secondSignal;
        const char* lastLine;
        friend void PrintTo(const StuckCase& value, std::ostream* out) { *out << value.name; }
    };

    class HostStuckInLua : public testing::TestWithParam<StuckCase>
    {
    };

    // Long enough for the request to reach Lua before the run ends.
    constexpr auto StuckDuration = 1s;

    TEST_P(HostStuckInLua, SaysOnceThatLuaHoldsItUpAndASecondStopSignalEndsItWithOne)
    {
        const auto& stuck = GetParam();
        fixture::TempDirectory files;
        std::vector<std::string> arguments = {"--script", files.Write("stuck.lua", stuck.script)};
        if (!stuck.firstSignal)
        {
            arguments.insert(arguments.end(), {"--duration", std::to_string(StuckDuration.count())});
        }
        // The earliest the stop can begin, made exact below when a signal begins it.
        auto stopBegan = std::chrono::steady_clock::now() + StuckDuration;
        Host host(arguments);
        auto& process = host.process;
        std::future<void> request;
        if (stuck.inDispatch)
        {
            ASSERT_TRUE(process.WaitForLine("[2] [Host] Game thread running at 60 Hz, engine version 5.1"))
                << process.Errors();
            if (stuck.restartFirst)
            {
                process.Signal(SIGHUP);
                ASSERT_TRUE(process.WaitForLine("[2] [Host] Lua restarted")) << process.Errors();
            }
            // Never answered: the connection ends with the process.
            request = std::async(std::launch::async, [port = host.luaPort] {
                try
                {
                    fixture::Exchange(port, "GET / HTTP/1.1\r\n\r\n", 30s);
                }
                catch (...)
                {
                }
            });
        }
        ASSERT_TRUE(process.WaitForLine("[2] [Lua] looping")) << process.Errors();

        if (stuck.firstSignal)
        {
            stopBegan = std::chrono::steady_clock::now();
            process.Signal(stuck.firstSignal);
        }
        ASSERT_TRUE(process.WaitForLine(stuck.stoppingLine)) << process.Errors();
        ASSERT_TRUE(process.WaitForLine(HeldUpNotice)) << process.Errors();
        EXPECT_GE(std::chrono::steady_clock::now() - stopBegan, host::SignalWatcher::HeldUpStopNotice);
        process.Signal(stuck.secondSignal);
        EXPECT_EQ(process.WaitForExit(10s), 1) << process.Errors();

        const auto& lines = process.Output();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), stuck.lastLine);
        EXPECT_EQ(Count(lines, "[2] [Host] Stopped"), 0u);
        // Once, and between the stop and its end.
        EXPECT_EQ(Count(lines, HeldUpNotice), 1u);
        const auto stopping = std::find(lines.begin(), lines.end(), stuck.stoppingLine);
        EXPECT_LT(stopping, std::find(lines.begin(), lines.end(), HeldUpNotice));
    }

    INSTANTIATE_TEST_SUITE_P(
        Places, HostStuckInLua,
        testing::Values(
            StuckCase{"StartUpScript", "print('looping') while true do end", false, false, SIGTERM,
                      "[2] [Host] Stopping on SIGTERM", SIGTERM,
                      "[3] [Host] SIGTERM while stopping: exiting at once, the mod could not be unloaded"},
            StuckCase{"Dispatcher", "function __CppDispatchRequest() print('looping') while true do end end", true,
                      false, SIGTERM, "[2] [Host] Stopping on SIGTERM", SIGINT,
                      "[3] [Host] SIGINT while stopping: exiting at once, the mod could not be unloaded"},
            StuckCase{"DispatcherAfterARestart",
                      "function __CppDispatchRequest() print('looping') while true do end end", true, true, SIGTERM,
                      "[2] [Host] Stopping on SIGTERM", SIGINT,
                      "[3] [Host] SIGINT while stopping: exiting at once, the mod could not be unloaded"},
            StuckCase{"DispatcherAtTheEndOfDuration",
                      "function __CppDispatchRequest() print('looping') while true do end end", true, false, 0,
                      "[2] [Host] Stopping on the end of --duration", SIGINT,
                      "[3] [Host] SIGINT while stopping: exiting at once, the mod could not be unloaded"}),
        [](const auto& info) { return std::string(info.param.name); });
} // namespace
