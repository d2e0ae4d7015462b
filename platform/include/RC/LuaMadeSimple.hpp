#pragma once

#include <RC/Platform.hpp>

#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace RC::Unreal
{
    class UObject;
}

namespace RC::LuaMadeSimple
{
    class Lua;

    // A function that scripts can call. It reads its arguments through the wrapper and
    // answers the number of results it pushed.
    using LuaCallable = int (*)(const Lua&);

    // A script error raised from C++. Registered functions may throw it (or any standard
    // exception); the wrapper turns it into a Lua error once no C++ frame is left to unwind.
    class RC_API LuaError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    class RC_API Lua
    {
    public:
        explicit Lua(lua_State* state) : State(state) {}

        lua_State* get_lua_state() const { return State; }

        // Makes the function a global of the state (and of every thread that shares it).
        void register_function(std::string_view name, LuaCallable function) const;

        int get_stack_size() const { return lua_gettop(State); }

        // Reads the value at `index` as userdata of type T, then removes it unless `peek`.
        // A value of another type raises a script error.
        template <typename T>
        T get_userdata(int index = 1, bool peek = false) const
        {
            void* block = luaL_testudata(State, index, T::MetatableName);
            if (!block)
            {
                throw_error(std::string("expected a ") + T::MetatableName + " value at stack index " + std::to_string(index));
            }
            T value = *static_cast<T*>(block);
            if (!peek)
            {
                lua_remove(State, index);
            }
            return value;
        }

        // Reads the string at `index` with all its bytes, then removes it unless `peek`.
        std::string get_string(int index = 1, bool peek = false) const;

        bool is_string(int index = 1) const { return lua_type(State, index) == LUA_TSTRING; }
        bool is_table(int index = 1) const { return lua_type(State, index) == LUA_TTABLE; }
        bool is_nil(int index = 1) const { return lua_isnoneornil(State, index); }

        void set_bool(bool value) const { lua_pushboolean(State, value ? 1 : 0); }
        void set_string(std::string_view text) const { lua_pushlstring(State, text.data(), text.size()); }
        void set_integer(lua_Integer value) const { lua_pushinteger(State, value); }
        void set_nil() const { lua_pushnil(State); }

        [[noreturn]] void throw_error(const std::string& message) const;

    private:
        lua_State* State;
    };
} // namespace RC::LuaMadeSimple

namespace RC::LuaType
{
    // The platform's script value for an engine object: a full userdata holding the object
    // pointer, with its own metatable. The pointer may be null.
    class RC_API UObject
    {
    public:
        static constexpr const char* MetatableName = "UObject";

        // Pushes a new value for the object (nil is not used for a null object).
        static void construct(const LuaMadeSimple::Lua& lua, Unreal::UObject* object);

        Unreal::UObject* get_remote_cpp_object() const { return Object; }

    private:
        Unreal::UObject* Object = nullptr;
    };
} // namespace RC::LuaType
