// Requests per second and latency through the Lua HTTP server, measured with wrk, while a
// game thread ticks the engine at 60 Hz. The design bounds the server at 8 requests per tick,
// 480 per second; "of_bound" is the measured rate over that bound.
//
// Needs wrk on the PATH. WRK_SECONDS sets each run's length (10 when unset).

#include "lua/LuaHttpServer.hpp"

#include <RC/StandIn/Engine.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
    // Ticks per second, used both for the Ticker's interval and for the bound.
    constexpr int TicksPerSecond = 60;
    // Held as a double so that the measured rate divided by it is a floating-point ratio.
    constexpr double Bound = static_cast<double>(LuaHttpServer::MaxBatch) * TicksPerSecond;

    // Binding port 0 on loopback lets the system pick a free port. The acceptor closes on return,
    // so the port is only known to have been free at that moment.
    uint16_t FreePort()
    {
        boost::asio::io_context context;
        boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
        return probe.local_endpoint().port();
    }

    // The server once per process, answering GET /hello from Lua.
    uint16_t ServerPort()
    {
        // The lambda runs on the first call only. If it throws, the static is left uninitialised
        // and a later call runs it again.
        static const uint16_t port = [] {
            const uint16_t chosen = FreePort();
            // The Lua state is static and never closed, so it stays alive for the whole process
            // while the server uses it.
            static lua_State* lua = luaL_newstate();
            luaL_openlibs(lua);
            // The script takes only method and path, so the remaining dispatch arguments are
            // ignored.
            if (luaL_dostring(lua, R"(
                function __CppDispatchRequest(method, path)
                    if path == '/hello' then return 200, '{"hello":"world"}' end
                    return 404, '{"error":"Not found"}'
                end)") != LUA_OK)
            {
                throw std::runtime_error(lua_tostring(lua, -1));
            }
            auto* server = LuaHttpServer::Instance();
            server->Start(chosen);
            server->SetLuaState(lua);
            server->RegisterEngineTickHook();
            return chosen;
        }();
        return port;
    }

    // The game thread: one engine tick every 1/60 s on a fixed schedule.
    class Ticker
    {
    public:
        Ticker()
            : Thread([this] {
                  // Each deadline is the previous one plus 16666 µs (1'000'000 / 60 in integers).
                  // A late tick does not shift the schedule: sleep_until a past time returns at
                  // once, so the ticks catch up.
                  auto next = std::chrono::steady_clock::now();
                  while (!Stop.load())
                  {
                      RC::StandIn::RunEngineTick();
                      next += std::chrono::microseconds(1'000'000 / TicksPerSecond);
                      std::this_thread::sleep_until(next);
                  }
              })
        {
        }
        ~Ticker()
        {
            // Stop is seen at the next loop check, so joining waits at most one tick interval.
            Stop.store(true);
            Thread.join();
        }

    private:
        std::atomic<bool> Stop{false};
        std::thread Thread;
    };

    std::string Run(const std::string& command)
    {
        std::string output;
        // popen runs the command through the shell and reads its standard output; pclose's status
        // is ignored.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
        {
            throw std::runtime_error("cannot run " + command);
        }
        char chunk[4096];
        // fread returns 0 at end of file or on error, which ends the loop.
        while (size_t read = fread(chunk, 1, sizeof(chunk), pipe))
        {
            output.append(chunk, read);
        }
        pclose(pipe);
        return output;
    }

    // The whitespace-separated word after the first occurrence of the label, or "".
    std::string WordAfter(const std::string& output, const std::string& label)
    {
        const size_t at = output.find(label);
        if (at == std::string::npos)
        {
            return {};
        }
        // If the label ends the text, begin is npos and "" is returned. An npos end makes substr
        // take the rest of the text.
        const size_t begin = output.find_first_not_of(" \t", at + label.size());
        const size_t end = output.find_first_of(" \t\r\n,", begin);
        return begin == std::string::npos ? std::string() : output.substr(begin, end - begin);
    }

    // A missing word counts as 0; non-numeric text makes stod throw.
    double Number(const std::string& word) { return word.empty() ? 0 : std::stod(word); }

    // wrk's durations: "812.00us", "16.70ms", "1.02s".
    double Milliseconds(const std::string& word)
    {
        const double number = Number(word);
        // "812.00us" gives 0.812, "16.70ms" gives 16.7, and "1.02s" matches neither suffix, so it
        // gives 1020.
        return word.ends_with("us") ? number / 1000 : word.ends_with("ms") ? number : number * 1000;
    }

    void BM_LuaServerWithWrk(benchmark::State& state)
    {
        // On POSIX the raw wait status carries the exit code times 256. Exit codes 0 and 1 pass,
        // while the shell's 127 for a missing command (32512) skips.
        if (std::system("wrk --version >/dev/null 2>&1") > 256)
        {
            state.SkipWithError("wrk is not installed");
            return;
        }
        const char* seconds = std::getenv("WRK_SECONDS");
        const uint16_t port = ServerPort();
        const auto connections = state.range(0);
        const std::string command = "wrk --latency -t2 -c" + std::to_string(connections) + " -d" +
                                    (seconds ? seconds : "10") + "s http://127.0.0.1:" + std::to_string(port) + "/hello";
        std::string output;
        {
            // The engine ticks only while wrk runs; the block ends the Ticker before the output is
            // parsed.
            const Ticker ticker;
            for (auto _ : state)
            {
                output = Run(command);
            }
        }
        const double rate = Number(WordAfter(output, "Requests/sec:"));
        state.counters["req_per_s"] = rate;
        state.counters["of_bound"] = rate / Bound;
        // The first "Latency" is the thread-stats row, whose first value is the average.
        state.counters["latency_avg_ms"] = Milliseconds(WordAfter(output, "Latency"));
        // If the distribution is absent, find gives npos, min clamps it to the size, and the empty
        // substring makes p50 and p99 read 0.
        const std::string distribution = output.substr(std::min(output.find("Latency Distribution"), output.size()));
        // The leading space matches the row label and not a value that merely ends in "50%".
        state.counters["latency_p50_ms"] = Milliseconds(WordAfter(distribution, " 50%"));
        state.counters["latency_p99_ms"] = Milliseconds(WordAfter(distribution, " 99%"));
        state.counters["non_2xx"] = Number(WordAfter(output, "Non-2xx or 3xx responses:"));
        // "Socket errors: connect 0, read 0, write 0, timeout 0", a line wrk writes only when there are some.
        const size_t errors = output.find("Socket errors:");
        // Without a trailing newline, the huge length makes substr take the rest of the output.
        const std::string line = errors == std::string::npos ? "" : output.substr(errors, output.find('\n', errors) - errors);
        // For "connect 0, read 3, write 0, timeout 2" this sums to 5; each word stops at the
        // comma.
        state.counters["socket_errors"] = Number(WordAfter(line, "connect")) + Number(WordAfter(line, "read")) +
                                          Number(WordAfter(line, "write")) + Number(WordAfter(line, "timeout"));
        // Setting WRK_SHOW to any value prints wrk's raw output to stderr.
        if (std::getenv("WRK_SHOW"))
        {
            std::fputs(output.c_str(), stderr);
        }
        // A zero rate means wrk failed or its output lacked the label, so the whole output goes
        // into the error.
        if (rate == 0)
        {
            state.SkipWithError(("wrk gave no rate: " + output).c_str());
        }
    }
} // namespace

// One wrk run per argument, 8 and 64 connections, reported in wall-clock seconds.
BENCHMARK(BM_LuaServerWithWrk)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
