/*
 * Owns one Lua state with the standard libraries and three wrappers around it: the main state and
 * two threads created from it. It registers print and FindFirstOf on the main wrapper and runs
 * script files there, logging failures rather than throwing them.
 */
#include "LuaStates.hpp"

#include <RC/LuaMadeSimple.hpp>
#include <RC/Output.hpp>
#include <RC/StandIn/Text.hpp>
#include <RC/Unreal/UObjectGlobals.hpp>

#include <new>

namespace host
{
    using RC::LuaMadeSimple::Lua;

    namespace
    {
        lua_State* NewState()
        {
            lua_State* state = luaL_newstate();
            if (!state)
            {
                // luaL_newstate returns null only when it cannot allocate, and throwing here stops
                // the constructor before any wrapper is built over a null state.
                throw std::bad_alloc();
            }
            luaL_openlibs(state);
            return state;
        }

        // A new thread of the state, kept in the registry so that it is never collected.
        lua_State* NewThread(lua_State* state)
        {
            lua_State* thread = lua_newthread(state);
            // luaL_ref pops the new thread from the stack into the registry. Its reference is
            // dropped, so the thread lives until lua_close.
            luaL_ref(state, LUA_REGISTRYINDEX);
            return thread;
        }

        int ToText(lua_State* state)
        {
            // luaL_tolstring honours __tostring and __name, the same conversion Lua's print
            // applies, and pushes the result as the function's return value.
            luaL_tolstring(state, 1, nullptr);
            return 1;
        }

        // print(...): the arguments as Lua's own print shows them, as one log line. A
        // __tostring that fails runs under a protected call: a Lua error must not jump over
        // the C++ frames here.
        int Print(const Lua& lua)
        {
            lua_State* state = lua.get_lua_state();
            const int count = lua_gettop(state);
            std::string line;
            for (int index = 1; index <= count; ++index)
            {
                lua_pushcfunction(state, &ToText);
                lua_pushvalue(state, index);
                // Whether the call succeeds or not, exactly one value ends up on top: the text, or
                // the error object. That value is popped after being read.
                const bool converted = lua_pcall(state, 1, 1, 0) == LUA_OK;
                size_t length = 0;
                // lua_tolstring gives null for an error object that is neither a string nor a
                // number; such an error is reported with the fixed message.
                const char* text = lua_tolstring(state, -1, &length);
                std::string piece = text ? std::string(text, length) : std::string("an error without a message");
                lua_pop(state, 1);
                if (!converted)
                {
                    lua.throw_error(piece);
                }
                // Pieces are joined by tabs as in Lua's print, so print(1, nil) logs "[Lua]
                // 1\tnil".
                if (index > 1)
                {
                    line += '\t';
                }
                line += piece;
            }
            RC::Output::send(2, STR("[Lua] {}"), RC::StandIn::FromUtf8(line));
            return 0;
        }

        // FindFirstOf(className): the first object of the class, or nil.
        int FindFirstOf(const Lua& lua)
        {
            const auto name = lua.get_string(1);
            auto* object = RC::Unreal::UObjectGlobals::FindFirstOf(RC::StandIn::FromUtf8(name));
            if (object)
            {
                RC::LuaType::UObject::construct(lua, object);
            }
            else
            {
                lua.set_nil();
            }
            return 1;
        }
    } // namespace

    // Members are initialized in declaration order, so State has to be declared before the three
    // wrappers that are built on it.
    LuaStates::LuaStates()
        : State(NewState()), MainLua(State), AsyncLua(NewThread(State)), HookLua(NewThread(State))
    {
        MainLua.register_function("print", &Print);
        MainLua.register_function("FindFirstOf", &FindFirstOf);
    }

    LuaStates::~LuaStates() { lua_close(State); }

    bool LuaStates::RunScript(const std::string& path)
    {
        // Restoring this top afterwards removes an error message or any leftover value, so the
        // stack is the same size after each call.
        const int top = lua_gettop(State);
        // A null mode accepts both text and binary chunks. If loading fails, the call is skipped
        // and the load error is the message on top.
        const bool ran = luaL_loadfilex(State, path.c_str(), nullptr) == LUA_OK && lua_pcall(State, 0, 0, 0) == LUA_OK;
        if (!ran)
        {
            const char* message = lua_tostring(State, -1);
            RC::Output::send(3, STR("[Host] Lua script {} failed: {}"), RC::StandIn::FromUtf8(path),
                             RC::StandIn::FromUtf8(message ? message : "an error without a message"));
        }
        lua_settop(State, top);
        return ran;
    }
} // namespace host
