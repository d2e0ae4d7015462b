// What the process-wide Lua lock costs a caller: one entry that the core guards itself, one
// that our build guards around the core's own function, a call from Lua into C (which
// releases and takes the lock again), and entries from several threads at once.

#include <lua.hpp>

#include <benchmark/benchmark.h>

namespace
{
    struct State
    {
        State() : L(luaL_newstate()) { luaL_openlibs(L); }
        ~State() { lua_close(L); }
        lua_State* L;
    };

    int Nothing(lua_State*) { return 0; }

    void BM_CoreEntry(benchmark::State& bench)
    {
        State state;
        for (auto _ : bench)
        {
            lua_pushinteger(state.L, 1);
            lua_settop(state.L, 0);
        }
        bench.SetItemsProcessed(bench.iterations() * 2);
    }
    BENCHMARK(BM_CoreEntry)->Threads(1)->Threads(4);

    void BM_GuardedQuery(benchmark::State& bench)
    {
        State state;
        lua_pushinteger(state.L, 1);
        for (auto _ : bench)
        {
            benchmark::DoNotOptimize(lua_type(state.L, 1));
        }
        bench.SetItemsProcessed(bench.iterations());
    }
    BENCHMARK(BM_GuardedQuery);

    void BM_LuaCallsC(benchmark::State& bench)
    {
        constexpr int Calls = 1000;
        State state;
        lua_register(state.L, "nothing", &Nothing);
        luaL_loadstring(state.L, "for i = 1, 1000 do nothing() end");
        for (auto _ : bench)
        {
            lua_pushvalue(state.L, 1);
            lua_call(state.L, 0, 0);
        }
        bench.SetItemsProcessed(bench.iterations() * Calls);
    }
    BENCHMARK(BM_LuaCallsC);
} // namespace
