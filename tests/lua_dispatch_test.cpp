/*
 * Tests DispatchRequest, which calls the Lua global __CppDispatchRequest with a request's method,
 * path, query, headers and body and turns what it returns into a LuaResponse, and the
 * LuaHttpServer steps that feed it on the engine tick. The first tests build a LuaState and call
 * DispatchRequest directly. The LuaServerTest ones queue requests with QueueRequests and let
 * RC::StandIn::RunEngineTick drain them. Atomics at namespace scope let a game thread held inside
 * Lua meet a second thread that drops the state with SetLuaState(nullptr).
 */
#include "lua/LuaDispatch.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/LuaState.hpp"
#include "support/PrintLogLine.hpp"
#include "support/QueuedRequests.hpp"

#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using fixture::LuaServerTest;
    using fixture::LuaStackGuard;
    using fixture::LuaState;
    using RC::StandIn::LogLine;

    PendingRequest Request(std::string path, std::string body = {})
    {
        PendingRequest request;
        request.id = 1;
        request.method = "POST";
        request.path = std::move(path);
        request.query["q"] = "1";
        request.headers["x-a"] = "b";
        request.body = std::move(body);
        return request;
    }

    TEST(LuaDispatch, ArgumentsAndResultsOfOneCall)
    {
        LuaState lua;
        // The script joins all five arguments with spaces, so one string shows how each reached
        // Lua; tostring turns an absent body into "nil".
        lua.Run(R"(function __CppDispatchRequest(method, path, query, headers, body)
            return 201, table.concat({method, path, query, headers, tostring(body)}, ' '), 'text/plain'
        end)");
        LuaStackGuard guard(lua.get());
        // "x\0y" is three bytes; giving the length keeps the NUL, and the expected body checks
        // that it survives into Lua and back out.
        const LuaResponse withBody = DispatchRequest(lua.get(), Request("/p", std::string("x\0y", 3)));
        EXPECT_EQ(withBody.status, 201);
        // Query and headers arrive as JSON text rather than tables, since table.concat only joins
        // strings and numbers.
        EXPECT_EQ(withBody.body, R"(POST /p {"q":"1"} {"x-a":"b"} x)" + std::string("\0y", 2));
        EXPECT_EQ(withBody.contentType, "text/plain");
        EXPECT_EQ(DispatchRequest(lua.get(), Request("/p")).body, R"(POST /p {"q":"1"} {"x-a":"b"} nil)");
    }

    TEST(LuaDispatch, LeavesTheStackAsItFoundIt)
    {
        LuaState lua;
        // The function raises for /raise, so the loop covers a normal return and a Lua error; the
        // nil assignment below covers an absent function.
        lua.Run("function __CppDispatchRequest(_, path) if path == '/raise' then error('no') end return 200, 'a', 'b' end");
        // Two values pushed before the guard must still be on top after all three dispatches; one
        // value left over or popped too many would change what index -1 holds.
        lua_pushinteger(lua.get(), 7);
        lua_pushstring(lua.get(), "below");
        LuaStackGuard guard(lua.get());
        for (const char* path : {"/ok", "/raise"})
        {
            DispatchRequest(lua.get(), Request(path));
        }
        lua.Run("__CppDispatchRequest = nil");
        DispatchRequest(lua.get(), Request("/missing"));
        EXPECT_STREQ(lua_tostring(lua.get(), -1), "below");
    }

    // Scripts that make the globals table strict raise on reading an unknown name; that must
    // not escape into the game thread.
    TEST(LuaDispatch, LookupThatRaisesIsALuaError)
    {
        RC::StandIn::LogCapture log;
        LuaState lua;
        // An __index that raises makes the lookup of __CppDispatchRequest itself fail. Level 0
        // keeps position text out of the message, which the expected log line relies on.
        lua.Run("setmetatable(_G, {__index = function(_, name) error('undeclared ' .. name, 0) end})");
        LuaStackGuard guard(lua.get());
        const LuaResponse response = DispatchRequest(lua.get(), Request("/"));
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, R"({"error":"Internal server error"})");
        // The failed lookup is logged at level 4 with the name and answered with the default 500
        // body.
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, STR("[LuaHttpServer] Lua error: undeclared __CppDispatchRequest\n")}}));
    }

    TEST(LuaDispatch, RegistersTheTickCallbackOnceWithItsOptions)
    {
        RC::StandIn::LogCapture log;
        auto* server = LuaHttpServer::Instance();
        // Calling twice must register once: a single options entry and a single log line with id
        // 1.
        server->RegisterEngineTickHook();
        server->RegisterEngineTickHook();
        const auto options = RC::StandIn::EngineTickCallbackOptions();
        ASSERT_EQ(options.size(), 1u);
        EXPECT_FALSE(options[0].bRunOnce);
        EXPECT_TRUE(options[0].bEnabled);
        EXPECT_EQ(options[0].OwnerModName, STR("CindervaleMods"));
        EXPECT_EQ(options[0].HookName, STR("LuaHttpDispatch"));
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{2, STR("[LuaHttpServer] Engine tick hook registered (id=1)\n")}}));
    }

    TEST(LuaDispatch, FailedRegistrationIsRetriedOnTheNextStart)
    {
        RC::StandIn::LogCapture log;
        auto* server = LuaHttpServer::Instance();
        // The first registration fails and logs at level 4; the next call tries again and
        // succeeds, and the third finds it done, so the count stays 1.
        RC::StandIn::FailNextEngineTickRegistrations(1);
        server->RegisterEngineTickHook();
        EXPECT_EQ(RC::StandIn::EngineTickCallbackCount(), 0u);
        server->RegisterEngineTickHook();
        server->RegisterEngineTickHook();
        EXPECT_EQ(RC::StandIn::EngineTickCallbackCount(), 1u);
        EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, STR("[LuaHttpServer] Failed to register engine tick hook\n")},
                                                     {2, STR("[LuaHttpServer] Engine tick hook registered (id=1)\n")}}));
    }

    constexpr const char* RecordingDispatcher =
        "seen = {} function __CppDispatchRequest(_, path) seen[#seen + 1] = path return 200 end";

    // The platform stopping Lua from inside a dispatch, on the game thread.
    TEST_F(LuaServerTest, AStateDroppedDuringADispatchGetsNoMoreOfItsBatch)
    {
        fixture::QueueRequests(port, {"/stop", "/second", "/third"});
        // StopLua drops the server's state from inside the running dispatch, on the game thread.
        lua_register(lua.get(), "StopLua", [](lua_State*) {
            LuaHttpServer::Instance()->SetLuaState(nullptr);
            return 0;
        });
        UseDispatcher("seen = {} function __CppDispatchRequest(_, path) seen[#seen + 1] = path "
                      "if path == '/stop' then StopLua() end return 200 end");
        RC::StandIn::RunEngineTick();
        // Only /stop ran on the dropped state, although /second and /third were queued with it.
        EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), "/stop");

        // The rest waits, in its order, for the next state.
        fixture::LuaState next;
        next.Run(RecordingDispatcher);
        // A new state plus another tick hands it the requests that were left, in their order.
        server->SetLuaState(next.get());
        RC::StandIn::RunEngineTick();
        EXPECT_EQ(next.Eval("table.concat(seen, ' ')"), "/second /third");
        EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), "/stop");
    }

    // lua_register needs a plain function pointer, so the lambdas cannot capture; these flags live
    // at namespace scope for them to share with the test.
    std::atomic<bool> DispatchEntered{false};
    std::atomic<bool> DispatchReleased{false};
    std::atomic<bool> StateDropped{false};

    // Another thread drops the state while the game thread is inside Lua: the drop returns
    // only after the dispatch, and no dispatch afterwards touches the state.
    TEST_F(LuaServerTest, DroppingTheStateWaitsForTheRunningDispatch)
    {
        fixture::QueueRequests(port, {"/hold", "/next"});
        lua_register(lua.get(), "Hold", [](lua_State*) {
            DispatchEntered = true;
            DispatchEntered.notify_all();
            // Blocks the game thread inside Lua until the test sets DispatchReleased.
            DispatchReleased.wait(false);
            return 0;
        });
        lua_register(lua.get(), "Dropped", [](lua_State* state) {
            lua_pushboolean(state, StateDropped ? 1 : 0);
            return 1;
        });
        UseDispatcher("seen = {} function __CppDispatchRequest(_, path) if path == '/hold' then Hold() end "
                      "seen[#seen + 1] = path .. (Dropped() and ' after the drop' or '') return 200 end");

        // The tick runs on its own thread so this one can drop the state while Lua is blocked in
        // Hold.
        std::thread game([] { RC::StandIn::RunEngineTick(); });
        DispatchEntered.wait(false);
        auto drop = std::async(std::launch::async, [this] {
            // StateDropped turns true only after SetLuaState returns, so a dispatch that runs
            // after the drop would tag its path with " after the drop".
            server->SetLuaState(nullptr);
            StateDropped = true;
        });
        // The drop cannot return while the dispatch runs; without the wait it returns at once.
        EXPECT_EQ(drop.wait_for(200ms), std::future_status::timeout);
        DispatchReleased = true;
        DispatchReleased.notify_all();
        // /next also ran on the old state with Dropped() false, so the drop returned only after
        // that dispatch as well.
        drop.get();
        game.join();
        EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), "/hold /next");

        // A request queued after the drop is never given to the dropped state, so seen stays
        // unchanged.
        fixture::QueueRequests(port, {"/late"});
        RC::StandIn::RunEngineTick();
        EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), "/hold /next");
    }
} // namespace
