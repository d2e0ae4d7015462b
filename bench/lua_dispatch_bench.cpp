// The game thread's cost of one request: one __CppDispatchRequest call with its five arguments
// and its three results, as each engine tick makes it for up to eight requests.

#include "lua/LuaDispatch.hpp"

#include <RC/Output.hpp>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>

namespace
{
    // A router as scripts write one: a table of handlers by path.
    constexpr const char* Routes = R"(
        local routes = {}
        routes['/hello'] = function(method, query, headers, body)
            return 200, '{"hello":"world"}', 'application/json'
        end
        routes['/echo'] = function(method, query, headers, body)
            return 201, body or '', 'text/plain'
        end
        function __CppDispatchRequest(method, path, query, headers, body)
            local route = routes[path]
            if not route then return 404, '{"error":"Not found"}' end
            return route(method, query, headers, body)
        end)";

    PendingRequest TypicalRequest(std::string path, size_t bodySize)
    {
        PendingRequest request;
        request.id = 1;
        request.method = bodySize ? "POST" : "GET";
        request.path = std::move(path);
        request.query = {{"player", "Ada"}, {"page", "2"}};
        request.headers = {{"host", "127.0.0.1:5001"},
                           {"user-agent", "operator-tool/1.4"},
                           {"accept", "application/json"},
                           {"accept-encoding", "gzip, deflate"},
                           {"connection", "keep-alive"}};
        request.body.assign(bodySize, 'b');
        return request;
    }

    void BM_DispatchOneRequest(benchmark::State& state)
    {
        lua_State* lua = luaL_newstate();
        luaL_openlibs(lua);
        if (luaL_dostring(lua, Routes) != LUA_OK)
        {
            throw std::runtime_error(lua_tostring(lua, -1));
        }
        const size_t bodySize = static_cast<size_t>(state.range(0));
        const PendingRequest request = TypicalRequest(bodySize ? "/echo" : "/hello", bodySize);
        for (auto _ : state)
        {
            LuaResponse response = DispatchRequest(lua, request);
            benchmark::DoNotOptimize(response);
        }
        if (DispatchRequest(lua, request).status != (bodySize ? 201 : 200))
        {
            state.SkipWithError("the route did not answer");
        }
        state.SetItemsProcessed(state.iterations());
        lua_close(lua);
    }
} // namespace

// No body (GET /hello) and a 1 KiB body echoed back (POST /echo).
BENCHMARK(BM_DispatchOneRequest)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);
