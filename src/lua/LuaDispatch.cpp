// The game-thread side of the Lua HTTP server: the engine-tick callback, which hands queued
// requests to the Lua dispatcher and stores its answers for the waiting workers.

#include "lua/LuaDispatch.hpp"

#include "lua/LogText.hpp"
#include "lua/LuaStack.hpp"

#include <RC/Output.hpp>
#include <RC/Unreal/Hook.hpp>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

namespace
{
    // Held for each whole tick's dispatch and while the state is replaced; always taken before
    // the server's own mutex.
    std::recursive_mutex LuaDispatchMutex;

    constexpr const char* DispatcherName = "__CppDispatchRequest";

    LuaResponse DefaultAnswer() { return {500, R"({"error":"Internal server error"})", "application/json"}; }

    enum class Outcome
    {
        NotFound,
        Raised,
        Returned,
    };

    struct DispatchCall
    {
        const PendingRequest& request;
        const std::string& query;
        const std::string& headers;
        Outcome outcome = Outcome::Raised;
    };

    // Runs in protected mode, so that nothing Lua raises here can reach the game thread
    // unprotected: the global's lookup may run a metamethod of the globals table (a strict
    // mode that raises on unknown names), and turning a number into text may allocate. It
    // makes only Lua calls and holds nothing that needs unwinding.
    int CallDispatcher(lua_State* state)
    {
        auto& call = *static_cast<DispatchCall*>(lua_touserdata(state, 1));
        if (lua_getglobal(state, DispatcherName) != LUA_TFUNCTION)
        {
            call.outcome = Outcome::NotFound;
            return 0;
        }
        const PendingRequest& request = call.request;
        lua_pushlstring(state, request.method.data(), request.method.size());
        lua_pushlstring(state, request.path.data(), request.path.size());
        lua_pushlstring(state, call.query.data(), call.query.size());
        lua_pushlstring(state, call.headers.data(), call.headers.size());
        if (request.body.empty())
        {
            lua_pushnil(state);
        }
        else
        {
            lua_pushlstring(state, request.body.data(), request.body.size());
        }
        if (lua_pcallk(state, 5, 3, 0, 0, nullptr) != LUA_OK)
        {
            call.outcome = Outcome::Raised;
            if (lua_type(state, -1) == LUA_TNUMBER)
            {
                lua_tolstring(state, -1, nullptr);
            }
            return 1;
        }
        call.outcome = Outcome::Returned;
        // Body and content type may be numbers; they count as the text Lua makes of them.
        for (const int index : {-2, -1})
        {
            if (lua_type(state, index) == LUA_TNUMBER)
            {
                lua_tolstring(state, index, nullptr);
            }
        }
        return 3;
    }

    // Statuses beyond the 32-bit range stay beyond the valid range instead of wrapping into it.
    int32_t ClampStatus(lua_Integer value)
    {
        return static_cast<int32_t>(std::clamp<lua_Integer>(value, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
    }

    void ApplyResults(lua_State* state, LuaResponse& response)
    {
        if (lua_isinteger(state, -3))
        {
            response.status = ClampStatus(lua_tointegerx(state, -3, nullptr));
        }
        else if (lua_isnumber(state, -3))
        {
            const lua_Number number = lua_tonumberx(state, -3, nullptr);
            if (!std::isnan(number))
            {
                constexpr lua_Number Low = std::numeric_limits<int32_t>::min();
                constexpr lua_Number High = std::numeric_limits<int32_t>::max();
                response.status = static_cast<int32_t>(std::trunc(std::clamp(number, Low, High)));
            }
        }
        if (lua_type(state, -2) == LUA_TSTRING)
        {
            response.body = LuaTextAt(state, -2);
        }
        if (lua_type(state, -1) == LUA_TSTRING)
        {
            response.contentType = UpToNul(LuaTextAt(state, -1));
        }
    }

    std::string_view ErrorText(lua_State* state)
    {
        const int type = lua_type(state, -1);
        return type == LUA_TSTRING || type == LUA_TNUMBER ? LuaTextAt(state, -1) : std::string_view("unknown");
    }
} // namespace

LuaResponse DispatchRequest(lua_State* state, const PendingRequest& request) noexcept
{
    LuaResponse response = DefaultAnswer();
    try
    {
        const LuaStackRestore restore(state);
        const std::string query = boost::json::serialize(request.query);
        const std::string headers = boost::json::serialize(request.headers);
        DispatchCall call{request, query, headers};
        if (!lua_checkstack(state, 2))
        {
            LogFailure(4, STR("[LuaHttpServer] Lua error: {}\n"), "stack overflow");
            return response;
        }
        lua_pushcfunction(state, &CallDispatcher);
        lua_pushlightuserdata(state, &call);
        if (lua_pcallk(state, 1, LUA_MULTRET, 0, 0, nullptr) != LUA_OK || call.outcome == Outcome::Raised)
        {
            LogFailure(4, STR("[LuaHttpServer] Lua error: {}\n"), ErrorText(state));
        }
        else if (call.outcome == Outcome::NotFound)
        {
            RC::Output::send(3, STR("[LuaHttpServer] __CppDispatchRequest not found in Lua\n"));
        }
        else
        {
            ApplyResults(state, response);
        }
    }
    catch (...)
    {
        // Whatever failed, the request still gets the default answer.
        response = DefaultAnswer();
    }
    return response;
}

void LuaHttpServer::StoreResponse(uint64_t id, LuaResponse response)
{
    {
        std::lock_guard lock(mutex);
        if (abandoned.erase(id) > 0)
        {
            return;
        }
        responses.insert_or_assign(id, std::move(response));
    }
    cv.notify_all();
}

void LuaHttpServer::SetLuaState(lua_State* state)
{
    // Taken so that a running dispatch finishes with the old state first; recursive, so that a
    // stop made from inside a dispatch on the game thread goes through.
    std::lock_guard dispatchLock(LuaDispatchMutex);
    luaState.store(state);
}

void LuaHttpServer::ProcessPendingRequests()
{
    // Without a state the tick takes no lock; the state that counts is read under the lock.
    if (!luaState.load(std::memory_order_relaxed))
    {
        return;
    }
    try
    {
        std::lock_guard dispatchLock(LuaDispatchMutex);
        if (!luaState.load())
        {
            return;
        }
        std::vector<PendingRequest> batch;
        {
            std::lock_guard lock(mutex);
            const size_t count = std::min(pending.size(), MaxBatch);
            if (count == 0)
            {
                return;
            }
            batch.reserve(count);
            std::move(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(count), std::back_inserter(batch));
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(count));
        }
        for (auto request = batch.begin(); request != batch.end(); ++request)
        {
            // Read for each request: a dispatch may itself have the state stopped.
            lua_State* const state = luaState.load();
            if (!state)
            {
                // The rest waits, first in line, for the next state.
                std::lock_guard lock(mutex);
                pending.insert(pending.begin(), std::make_move_iterator(request), std::make_move_iterator(batch.end()));
                break;
            }
            try
            {
                StoreResponse(request->id, DispatchRequest(state, *request));
            }
            catch (...)
            {
                // Its worker answers 504; the rest of the batch goes on.
            }
        }
    }
    catch (...)
    {
        // Nothing may leave the engine tick.
    }
}

void LuaHttpServer::RegisterEngineTickHook()
{
    if (tickHookRegistered.exchange(true))
    {
        return;
    }
    try
    {
        RC::Unreal::Hook::FCallbackOptions options{false, true, STR("CindervaleMods"), STR("LuaHttpDispatch")};
        tickHookId = RC::Unreal::Hook::RegisterEngineTickPreCallback(
            [this](RC::Unreal::Hook::TCallbackIterationData&, RC::Unreal::UEngine*, float, bool) {
                ProcessPendingRequests();
            },
            std::move(options));
    }
    catch (...)
    {
        // Let a later Lua start try again.
        tickHookRegistered.exchange(false);
        throw;
    }
    if (tickHookId != 0)
    {
        RC::Output::send(2, STR("[LuaHttpServer] Engine tick hook registered (id={})\n"), tickHookId);
    }
    else
    {
        RC::Output::send(4, STR("[LuaHttpServer] Failed to register engine tick hook\n"));
        tickHookRegistered.exchange(false);
    }
}
