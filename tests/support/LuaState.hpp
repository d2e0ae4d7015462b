#pragma once

#include <RC/LuaMadeSimple.hpp>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace fixture
{
    // A fresh Lua state with the standard libraries, as the platform makes one, closed when
    // the fixture goes. Chunks run in protected mode; a Lua error becomes a C++ exception.
    class LuaState
    {
    public:
        LuaState() : State(luaL_newstate()), Wrapper(State) { luaL_openlibs(State); }
        ~LuaState() { lua_close(State); }
        LuaState(const LuaState&) = delete;
        LuaState& operator=(const LuaState&) = delete;

        lua_State* get() const { return State; }
        RC::LuaMadeSimple::Lua& lua() { return Wrapper; }

        void Run(std::string_view chunk) const
        {
            if (const std::string error = ErrorOf(chunk); !error.empty())
            {
                throw std::runtime_error("Lua chunk failed: " + error);
            }
        }

        // The error that running the chunk raised, or "" when it ran through.
        std::string ErrorOf(std::string_view chunk) const
        {
            const int top = lua_gettop(State);
            if (luaL_loadbufferx(State, chunk.data(), chunk.size(), "test", "t") == LUA_OK &&
                lua_pcall(State, 0, 0, 0) == LUA_OK)
            {
                return {};
            }
            size_t length = 0;
            const char* text = luaL_tolstring(State, -1, &length);
            std::string error(text, length);
            lua_settop(State, top);
            return error.empty() ? "(empty error)" : error;
        }

        // The value of a Lua expression as tostring() writes it.
        std::string Eval(std::string_view expression) const
        {
            const std::string chunk = "return tostring(" + std::string(expression) + ")";
            const int top = lua_gettop(State);
            if (luaL_loadbufferx(State, chunk.data(), chunk.size(), "test", "t") != LUA_OK ||
                lua_pcall(State, 0, 1, 0) != LUA_OK)
            {
                std::string error = luaL_tolstring(State, -1, nullptr);
                lua_settop(State, top);
                throw std::runtime_error("Lua expression failed: " + error);
            }
            size_t length = 0;
            const char* text = lua_tolstring(State, -1, &length);
            std::string value(text, length);
            lua_settop(State, top);
            return value;
        }

    private:
        lua_State* State;
        RC::LuaMadeSimple::Lua Wrapper;
    };

    // Fails the test when the Lua stack is not back at its height when the guard goes.
    class LuaStackGuard
    {
    public:
        explicit LuaStackGuard(lua_State* state) : State(state), Top(lua_gettop(state)) {}
        ~LuaStackGuard() { EXPECT_EQ(lua_gettop(State), Top) << "a value was left on the Lua stack"; }
        LuaStackGuard(const LuaStackGuard&) = delete;
        LuaStackGuard& operator=(const LuaStackGuard&) = delete;

    private:
        lua_State* State;
        int Top;
    };
} // namespace fixture
