/*
 * Drives the CindervaleMods object through the platform's start and stop callbacks and checks how
 * the Lua HTTP server is started, which of the Lua states it dispatches to and when it lets go of
 * that state. The evidence comes from captured log lines, engine tick callback counts and real
 * HTTP requests on a free port. Each test that starts the server sets MOD_SERVER_PORT before
 * on_unreal_init. The server is reached through LuaHttpServer::Instance(). Tests that hand it a
 * state set it back to nullptr before their states are destroyed at scope end.
 */
#include "CindervaleMods.hpp"

#include "lua/LuaHttpServer.hpp"
#include "util/TextConversion.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/LuaState.hpp"
#include "support/QueuedRequests.hpp"

#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using fixture::LuaAnswer;
    using fixture::LuaState;

    // Builds the exact line the server logs once it listens, with the port turned into wide text
    // so it compares with captured log texts; the trailing newline is part of the expected text.
    RC::StringType ListeningLine(int port) { return STR("[LuaHttpServer] Listening on port ") + Utf8ToWide(std::to_string(port)) + STR("\n"); }

    TEST(LuaModStart, UnrealInitStartsTheLuaServerOnceBetweenUnregisteringAndRegisteringHooks)
    {
        RC::StandIn::LogCapture log;
        const uint16_t port = fixture::PickFreePort();
        // The value has leading spaces and a trailing 'x': read as atoi reads it, '  5001x' still
        // gives 5001, so the server must listen on the picked port.
        ASSERT_EQ(setenv("MOD_SERVER_PORT", ("  " + std::to_string(port) + "x").c_str(), 1), 0);
        CindervaleMods mod;
        mod.on_unreal_init();

        const auto texts = log.Texts();
        // Gives the index of the first captured text that matches, or texts.size() when none does,
        // so a missing line sorts after every line that is present.
        const auto position = [&](auto predicate) { return std::find_if(texts.begin(), texts.end(), predicate) - texts.begin(); };
        const auto unregistered = position([](const auto& text) { return text == STR("All hooks unregistered."); });
        const auto listening = position([&](const auto& text) { return text == ListeningLine(port); });
        const auto registered = position([](const auto& text) { return text.starts_with(STR("Registered hook for ")); });
        // The required order is: all hooks unregistered, then the server listening, then the first
        // hook registration.
        EXPECT_LT(unregistered, listening);
        EXPECT_LT(listening, registered);
        // Without this check, a missing registration line would sit at texts.size() and still
        // compare greater than listening.
        EXPECT_LT(registered, static_cast<ptrdiff_t>(texts.size()));

        // A later start reads the variable again but changes nothing.
        ASSERT_EQ(setenv("MOD_SERVER_PORT", std::to_string(fixture::PickFreePort()).c_str(), 1), 0);
        mod.on_unreal_init();
        // Only one Listening line appears after two starts, so the second start neither restarts
        // the server nor moves it to the new port.
        EXPECT_EQ(log.StartingWith(STR("[LuaHttpServer] Listening")).size(), 1u);
    }

    TEST(LuaModStart, LuaStartGivesTheSecondStateToTheServerAndTheFunctionsToTheFirst)
    {
        RC::StandIn::LogCapture log;
        const uint16_t port = fixture::PickFreePort();
        ASSERT_EQ(setenv("MOD_SERVER_PORT", std::to_string(port).c_str(), 1), 0);
        CindervaleMods mod;
        mod.on_unreal_init();

        // Concatenates the type() names of the four functions the mod registers; each reads
        // 'function' where registered and 'nil' elsewhere.
        const char* functions = "type(ExportStructAsText) .. type(EnqueueWebhookEvent) .. type(AddPoliceSuspect) .. type(IsUObjectSafe)";
        std::vector<RC::LuaMadeSimple::Lua*> more;
        LuaState first, second, third;
        for (LuaState* state : {&first, &second, &third})
        {
            // Each state answers a dispatch with status 200 and its own name, so the HTTP body
            // shows which state the server used.
            state->Run("function __CppDispatchRequest() return 200, 'from ' .. name end");
        }
        first.Run("name = 'first'");
        second.Run("name = 'second'");
        third.Run("name = 'third'");
        // The platform passes three states plus a list of further ones; the list stays empty here.
        mod.on_lua_start(first.lua(), second.lua(), third.lua(), more);
        EXPECT_EQ(first.Eval(functions), "functionfunctionfunctionfunction");
        EXPECT_EQ(second.Eval(functions), "nilnilnilnil");
        EXPECT_EQ(third.Eval(functions), "nilnilnilnil");
        // The body 'from second' shows that dispatch goes through the second state, not the first,
        // which got the functions.
        EXPECT_EQ(fixture::AskWhileTicking(port, "GET / HTTP/1.1\r\n\r\n"), LuaAnswer("200 OK", "application/json", "from second"));

        // A new start replaces the dispatch state and registers the functions on the new first state;
        // the tick callback stays registered once.
        LuaState newFirst, newSecond;
        newSecond.Run("function __CppDispatchRequest() return 200, 'replaced' end");
        // Only the first and second states are new here; newFirst gets the functions even though
        // it ran nothing before.
        mod.on_lua_start(newFirst.lua(), newSecond.lua(), third.lua(), more);
        EXPECT_EQ(newFirst.Eval(functions), "functionfunctionfunctionfunction");
        EXPECT_EQ(fixture::AskWhileTicking(port, "GET / HTTP/1.1\r\n\r\n"), LuaAnswer("200 OK", "application/json", "replaced"));
        // Two starts still leave a single engine tick callback, and its registration message
        // appears once.
        EXPECT_EQ(RC::StandIn::EngineTickCallbackCount(), 1u);
        EXPECT_EQ(log.StartingWith(STR("[LuaHttpServer] Engine tick hook registered")).size(), 1u);
        // Both requests, the one to the old state and the one to the new state, must each produce
        // a '200 GET / (' line; WaitUntil keeps checking the captured lines until the count
        // reaches two.
        EXPECT_TRUE(log.WaitUntil([](const auto& lines) {
            return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                       return line.Text.starts_with(STR("[LuaHttpServer] 200 GET / ("));
                   }) == 2;
        }));
        // Leaves the server with no state before newSecond and the other states are closed at
        // scope end.
        LuaHttpServer::Instance()->SetLuaState(nullptr);
    }

    using Lua = RC::LuaMadeSimple::Lua;

    // One of the platform's four ways to stop a mod's Lua, called as the platform calls it.
    struct StopOverload
    {
        const char* name;
        // Takes the three states in the order the mod's on_lua_stop receives them; each overload
        // below forwards them in its own way.
        void (*stop)(RC::CppUserModBase& mod, Lua& first, Lua& second, Lua& third);
        friend void PrintTo(const StopOverload& value, std::ostream* out) { *out << value.name; }
    };

    class LuaModStop : public testing::TestWithParam<StopOverload>
    {
    };

    TEST_P(LuaModStop, DropsTheServersStateOnlyWhenItsStateStops)
    {
        CindervaleMods mod;
        LuaState first, second, third, other;
        std::vector<Lua*> more;
        mod.on_lua_start(first.lua(), second.lua(), third.lua(), more);
        auto* server = LuaHttpServer::Instance();
        // The start hands the second state to the server, compared here by its underlying pointer.
        ASSERT_EQ(server->GetLuaState(), second.get());

        // The server's state in the other places, with another state in the second.
        GetParam().stop(mod, second.lua(), other.lua(), second.lua());
        // The server's state appears as first and third argument, and in the extra list for two of
        // the overloads, yet the mod keeps it; only the second position counts.
        EXPECT_EQ(server->GetLuaState(), second.get());

        GetParam().stop(mod, first.lua(), second.lua(), third.lua());
        // Stopping with the server's state in the second position clears it to nullptr.
        EXPECT_EQ(server->GetLuaState(), nullptr);
    }

    // Runs the stop test once per overload, and each test is named after its StopOverload name.
    INSTANTIATE_TEST_SUITE_P(
        Overloads, LuaModStop,
        testing::Values(
            StopOverload{"States",
                         [](RC::CppUserModBase& mod, Lua& a, Lua& b, Lua& c) { mod.on_lua_stop(a, b, c, nullptr); }},
            StopOverload{"NamedStates",
                         [](RC::CppUserModBase& mod, Lua& a, Lua& b, Lua& c) {
                             // Passes the mod name, and a pointer to the third state as the last
                             // argument.
                             mod.on_lua_stop(STR("CindervaleMods"), a, b, c, &c);
                         }},
            StopOverload{"StateList",
                         [](RC::CppUserModBase& mod, Lua& a, Lua& b, Lua& c) {
                             std::vector<Lua*> more{&a};
                             // The extra list holds the first argument, which is the server's
                             // state in the first call above.
                             mod.on_lua_stop(a, b, c, more);
                         }},
            StopOverload{"NamedStateList",
                         [](RC::CppUserModBase& mod, Lua& a, Lua& b, Lua& c) {
                             std::vector<Lua*> more;
                             mod.on_lua_stop(STR("CindervaleMods"), a, b, c, more);
                         }}),
        [](const auto& info) { return std::string(info.param.name); });

    // A restart as the platform makes it: stop, close the states, start with new ones. The
    // request queued in between waits for the new state; no tick touches the closed one.
    TEST(LuaModRestart, RequestsWaitForTheNewStateAndNoTickTouchesTheClosedOne)
    {
        const uint16_t port = fixture::PickFreePort();
        ASSERT_EQ(setenv("MOD_SERVER_PORT", std::to_string(port).c_str(), 1), 0);
        CindervaleMods mod;
        mod.on_unreal_init();
        std::vector<Lua*> more;
        // Wrapping the states in optional lets them be closed mid-test, as the platform closes
        // them between stop and start.
        std::optional<LuaState> first, second, third;
        first.emplace(), second.emplace(), third.emplace();
        mod.on_lua_start(first->lua(), second->lua(), third->lua(), more);
        // Stopping with the server's state second releases it before reset() closes the states.
        mod.on_lua_stop(first->lua(), second->lua(), third->lua(), more);
        first.reset(), second.reset(), third.reset();

        // The request arrives while no state is set; the tick that follows must neither dispatch
        // it to a closed state nor drop it.
        fixture::QueueRequests(port, {"/waiting"});
        RC::StandIn::RunEngineTick();

        LuaState newFirst, newSecond, newThird;
        // The new dispatch appends each path to seen, so a request dispatched twice would show up
        // as '/waiting /waiting'.
        newSecond.Run("seen = {} function __CppDispatchRequest(_, path) seen[#seen + 1] = path return 200 end");
        mod.on_lua_start(newFirst.lua(), newSecond.lua(), newThird.lua(), more);
        // This is the first tick with a state present, and it dispatches the waiting request.
        RC::StandIn::RunEngineTick();
        EXPECT_EQ(newSecond.Eval("table.concat(seen, ' ')"), "/waiting");
        LuaHttpServer::Instance()->SetLuaState(nullptr);
    }
} // namespace
