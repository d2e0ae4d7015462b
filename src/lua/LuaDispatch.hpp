#pragma once

#include "lua/LuaHttpServer.hpp"

struct lua_State;

// One call of the state's global __CppDispatchRequest(method, path, query, headers, body) for
// the request, on the calling thread, and the answer made of its three results. Starts from
// 500 {"error":"Internal server error"}; a missing function or a Lua error keeps that answer.
// Leaves the Lua stack as it found it and never throws.
LuaResponse DispatchRequest(lua_State* state, const PendingRequest& request) noexcept;
