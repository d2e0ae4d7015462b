#pragma once

#include <RC/LuaMadeSimple.hpp>

#include <string>
#include <vector>

namespace host
{
    // The platform's Lua states for a mod: its own state, with the standard libraries and the
    // platform's functions for scripts ("print" to the log, "FindFirstOf"), and two Lua
    // threads of it, which share its globals.
    class LuaStates
    {
    public:
        using Lua = RC::LuaMadeSimple::Lua;

        LuaStates();
        ~LuaStates();
        LuaStates(const LuaStates&) = delete;
        LuaStates& operator=(const LuaStates&) = delete;

        Lua& Main() { return MainLua; }
        Lua& Async() { return AsyncLua; }
        Lua& Hook() { return HookLua; }
        std::vector<Lua*>& Extra() { return ExtraLuas; }

        // Runs a script file on the main state. A script that fails is logged, not raised;
        // answers whether it ran to its end.
        bool RunScript(const std::string& path);

    private:
        lua_State* State;
        Lua MainLua;
        Lua AsyncLua;
        Lua HookLua;
        std::vector<Lua*> ExtraLuas;
    };
} // namespace host
