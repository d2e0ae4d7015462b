#pragma once

#include <lua.hpp>

#include <string_view>

// Puts the Lua stack back to the height it had when the guard was made, on every way out.
class LuaStackRestore
{
public:
    explicit LuaStackRestore(lua_State* state) : State(state), Top(lua_gettop(state)) {}
    ~LuaStackRestore() { lua_settop(State, Top); }
    LuaStackRestore(const LuaStackRestore&) = delete;
    LuaStackRestore& operator=(const LuaStackRestore&) = delete;

private:
    lua_State* State;
    int Top;
};

// The bytes of the string or number at the index; a number is turned into a string in place.
inline std::string_view LuaTextAt(lua_State* state, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    return {text, length};
}

// The text up to its first NUL byte.
inline std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }
