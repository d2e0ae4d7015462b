#include <cindervale_lua_lock.h>

#include <lua.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    class LuaState
    {
    public:
        LuaState() : State(luaL_newstate()) { luaL_openlibs(State); }
        ~LuaState() { lua_close(State); }
        LuaState(const LuaState&) = delete;
        LuaState& operator=(const LuaState&) = delete;

        operator lua_State*() const { return State; }

    private:
        lua_State* State;
    };

    // The scheduler state of one of our threads ('R' running, 'S' sleeping, ...), read after
    // the name, which may itself hold spaces and parentheses.
    char TaskState(pid_t tid)
    {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto end = line.rfind(')');
        return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
    }

    // Runs a chunk from inside a C function that Lua called, and adds its result to the argument.
    int AddNestedChunk(lua_State* state)
    {
        const lua_Integer argument = luaL_checkinteger(state, 1);
        if (luaL_dostring(state, "return 22") != LUA_OK)
        {
            return lua_error(state);
        }
        lua_pushinteger(state, argument + lua_tointeger(state, -1));
        return 1;
    }
} // namespace

// A call that Lua's core guards itself, and calls that it leaves outside its lock.
TEST(LuaLock, HeldLockHoldsBackCallsOnAnotherStateInAnotherThread)
{
    struct Call
    {
        const char* name;
        int (*call)(lua_State*);
        int result;
    };
    const Call calls[] = {
        {"lua_pushinteger", [](lua_State* state) { lua_pushinteger(state, 7); return 1; }, 1},
        {"lua_type", [](lua_State* state) { return lua_type(state, 1); }, LUA_TNUMBER},
        {"lua_tointegerx", [](lua_State* state) { return static_cast<int>(lua_tointegerx(state, 1, nullptr)); }, 5},
    };
    for (const Call& call : calls)
    {
        SCOPED_TRACE(call.name);
        LuaState other;
        lua_pushinteger(other, 5);
        ASSERT_TRUE(lua_checkstack(other, 1)); // so that no call below needs an allocation
        std::atomic<pid_t> callerTid{0};
        std::atomic<bool> returned{false};
        int result = 0;

        cindervale_lua_lock();
        std::thread caller([&] {
            callerTid = gettid();
            result = call.call(other);
            returned = true;
        });
        // The only thing the caller can sleep on before it returns is the lock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool asleep = false;
        while (!returned && !asleep && std::chrono::steady_clock::now() < deadline)
        {
            asleep = callerTid != 0 && TaskState(callerTid) == 'S';
            std::this_thread::yield();
        }
        EXPECT_FALSE(returned) << "the call went through while another thread held the lock";
        EXPECT_TRUE(asleep || returned) << "the caller neither returned nor waited";
        cindervale_lua_unlock();
        caller.join();

        EXPECT_TRUE(returned);
        EXPECT_EQ(result, call.result);
    }
}

TEST(LuaLock, HolderReentersTheApiFromCFunctionsAndFromTheCore)
{
    LuaState state;
    lua_register(state, "addNested", &AddNestedChunk);

    cindervale_lua_lock();
    // "@on" makes the library's warning function call lua_setwarnf while lua_warning holds the lock.
    const int status = luaL_dostring(state, "warn('@on') warn('@off') return addNested(addNested(-2))");
    cindervale_lua_unlock();

    ASSERT_EQ(status, LUA_OK) << lua_tostring(state, -1);
    EXPECT_EQ(lua_tointeger(state, -1), 42);
}

TEST(LuaLock, ClosingAStateReleasesTheLock)
{
    std::thread([] { LuaState closedOnItsOwnThread; }).join();
    // Would wait forever on a lock that the finished thread kept.
    LuaState state;
    EXPECT_EQ(luaL_dostring(state, "return 1"), LUA_OK);
}

// What the lock is for: threads of one global state, used from several system threads at once.
TEST(LuaLock, ThreadsOfOneStateRunConcurrently)
{
    constexpr int Workers = 4;
    constexpr int Rounds = 100;
    LuaState state;
    std::vector<lua_State*> coroutines;
    for (int i = 0; i < Workers; ++i)
    {
        coroutines.push_back(lua_newthread(state)); // stays on the main stack, safe from the collector
    }
    ASSERT_EQ(luaL_dostring(state, "shared = {}"), LUA_OK);

    std::latch start(Workers);
    std::vector<std::thread> workers;
    std::vector<std::string> failures(Workers);
    for (int w = 0; w < Workers; ++w)
    {
        workers.emplace_back([&, w] {
            lua_State* thread = coroutines[w];
            start.arrive_and_wait();
            for (int round = 0; round < Rounds && failures[w].empty(); ++round)
            {
                std::ostringstream chunk;
                chunk << "local t = {} for i = 1, 50 do t[i] = tostring(i) .. '-" << w << "' end "
                      << "shared[" << w * Rounds + round + 1 << "] = table.concat(t, ',') "
                      << "collectgarbage('step') return #t";
                if (luaL_dostring(thread, chunk.str().c_str()) != LUA_OK || lua_tointeger(thread, -1) != 50)
                {
                    failures[w] = lua_tostring(thread, -1) ? lua_tostring(thread, -1) : "wrong result";
                }
                lua_settop(thread, 0);
            }
        });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }

    for (const auto& failure : failures)
    {
        EXPECT_EQ(failure, "");
    }
    ASSERT_EQ(luaL_dostring(state, "local n = 0 for _ in pairs(shared) do n = n + 1 end "
                                   "return n, shared[1], shared[#shared]"),
              LUA_OK);
    EXPECT_EQ(lua_tointeger(state, -3), Workers * Rounds);
    EXPECT_EQ(std::string(lua_tostring(state, -2)).substr(0, 8), "1-0,2-0,");
    EXPECT_EQ(std::string(lua_tostring(state, -1)).substr(0, 8), "1-3,2-3,");
}

// lua_gc takes a different number of arguments per option, and passes them on under the lock.
TEST(LuaLock, CollectorOptionsKeepTheirArguments)
{
    LuaState state;
    ASSERT_EQ(luaL_dostring(state, R"(
        collectgarbage('setpause', 160)
        collectgarbage('setstepmul', 300)
        local pause, stepmul = collectgarbage('setpause', 100), collectgarbage('setstepmul', 100)
        collectgarbage('incremental', 120, 240, 0)
        local mode = collectgarbage('generational', 20, 100)
        local back = collectgarbage('incremental')
        return pause, stepmul, collectgarbage('setpause', 100), collectgarbage('setstepmul', 100), mode, back,
               collectgarbage('step', 0)
    )"),
              LUA_OK)
        << lua_tostring(state, -1);
    EXPECT_EQ(lua_tointeger(state, 1), 160);
    EXPECT_EQ(lua_tointeger(state, 2), 300);
    EXPECT_EQ(lua_tointeger(state, 3), 120);
    EXPECT_EQ(lua_tointeger(state, 4), 240);
    EXPECT_STREQ(lua_tostring(state, 5), "incremental");
    EXPECT_STREQ(lua_tostring(state, 6), "generational");
    EXPECT_TRUE(lua_isboolean(state, 7));
}
