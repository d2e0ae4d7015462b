#pragma once

#include <boost/json/value.hpp>

struct lua_State;

// Lua values as JSON, read with raw traversal (metamethods play no part). A table whose keys
// are exactly 1..n, in traversal order, becomes an array; every other table, the empty one
// included, becomes an object keyed by integer keys in decimal and string keys up to their
// first NUL, other keys skipped. Strings are cut at their first NUL, and each invalid UTF-8
// sequence in them becomes U+FFFD; NaN and the infinities, functions, userdata and threads
// become null. Both leave the Lua stack as they found it.
//
// A table nested deeper than MaxLuaJsonDepth levels, or one that contains itself (directly
// or through other tables), converts to null where it recurs; the C stack stays bounded.
inline constexpr int MaxLuaJsonDepth = 64;

// The table at the index (relative or absolute) as an array or an object.
boost::json::value LuaTableToJson(lua_State* state, int index);

// The value at the top of the stack.
boost::json::value LuaValueToJson(lua_State* state);
