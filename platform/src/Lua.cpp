/*
 * Bridges C++ callables and UObject pointers into Lua. register_function stores a copy of the
 * callable in a userdata that becomes the only upvalue of a C closure, then publishes the closure
 * as a global. CallRegistered runs the callable and turns any C++ exception into a Lua error.
 * get_string reads a string and optionally pops it, throwing LuaError when the value is not a
 * string. UObject::construct builds a wrapper in new userdata and gives it a shared metatable with
 * __tostring and __eq.
 */
#include <RC/LuaMadeSimple.hpp>
#include <RC/Unreal/UObject.hpp>
#include <RC/StandIn/Text.hpp>

#include <new>

namespace RC::LuaMadeSimple
{
    namespace
    {
        // Lives outside every C++ frame, so lua_error's long jump leaves nothing to unwind.
        thread_local std::string PendingError;

        int CallRegistered(lua_State* state)
        {
            // The callable is copied out of the userdata before it is called.
            const auto function = *static_cast<LuaCallable*>(lua_touserdata(state, lua_upvalueindex(1)));
            try
            {
                return function(Lua(state));
            }
            catch (const std::exception& error)
            {
                PendingError = error.what();
            }
            catch (...)
            {
                PendingError = "a C++ exception of unknown type";
            }
            // lua_pushlstring copies the text, so PendingError can be overwritten by a later
            // error.
            lua_pushlstring(state, PendingError.data(), PendingError.size());
            // lua_error never returns. The return statement only satisfies the function's type.
            return lua_error(state);
        }
    } // namespace

    void Lua::register_function(std::string_view name, LuaCallable function) const
    {
        auto* slot = static_cast<LuaCallable*>(lua_newuserdatauv(State, sizeof(LuaCallable), 0));
        *slot = function;
        lua_pushcclosure(State, &CallRegistered, 1);
        lua_setglobal(State, std::string(name).c_str());
    }

    std::string Lua::get_string(int index, bool peek) const
    {
        // Only real strings pass. Numbers are rejected here rather than being converted by
        // lua_tolstring.
        if (lua_type(State, index) != LUA_TSTRING)
        {
            throw_error("expected a string at stack index " + std::to_string(index));
        }
        size_t length = 0;
        const char* text = lua_tolstring(State, index, &length);
        // The explicit length keeps embedded zero bytes.
        std::string value(text, length);
        if (!peek)
        {
            // Removing the value shifts every higher stack element down by one.
            lua_remove(State, index);
        }
        return value;
    }

    void Lua::throw_error(const std::string& message) const { throw LuaError(message); }
} // namespace RC::LuaMadeSimple

namespace RC::LuaType
{
    namespace
    {
        int ToString(lua_State* state)
        {
            // luaL_checkudata raises a Lua error if argument 1 is not a wrapper of this type.
            const auto* value = static_cast<const UObject*>(luaL_checkudata(state, 1, UObject::MetatableName));
            const auto* object = value->get_remote_cpp_object();
            const std::string text = object ? StandIn::ToUtf8(object->GetFullName()) : std::string("nullptr");
            lua_pushfstring(state, "UObject: %s", text.c_str());
            return 1;
        }

        int Equals(lua_State* state)
        {
            const auto* left = static_cast<const UObject*>(luaL_testudata(state, 1, UObject::MetatableName));
            const auto* right = static_cast<const UObject*>(luaL_testudata(state, 2, UObject::MetatableName));
            // Wrappers compare by the object they reference, so two wrappers of one object are
            // equal. A non-wrapper operand gives false.
            lua_pushboolean(state, left && right && left->get_remote_cpp_object() == right->get_remote_cpp_object());
            return 1;
        }
    } // namespace

    void UObject::construct(const LuaMadeSimple::Lua& lua, Unreal::UObject* object)
    {
        lua_State* state = lua.get_lua_state();
        auto* value = new (lua_newuserdatauv(state, sizeof(UObject), 0)) UObject();
        value->Object = object;
        // The metatable is created and filled only on the first call for a state. Later calls
        // reuse it from the registry.
        if (luaL_newmetatable(state, MetatableName))
        {
            lua_pushcfunction(state, &ToString);
            lua_setfield(state, -2, "__tostring");
            lua_pushcfunction(state, &Equals);
            lua_setfield(state, -2, "__eq");
        }
        lua_setmetatable(state, -2);
    }
} // namespace RC::LuaType
