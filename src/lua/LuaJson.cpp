/*
 * Converts Lua values into Boost.JSON values by walking tables with lua_next, with Value and Table
 * calling each other for nested tables. One Converter per call keeps the path of the tables
 * currently being converted. Value checks that path to turn a table that contains itself, or
 * nesting past MaxLuaJsonDepth, into null. Each table is traversed once to decide between array
 * and object, then again to collect its entries. Both public functions run the conversion under a
 * stack-restoring guard.
 */
#include "lua/LuaJson.hpp"

#include "lua/LuaStack.hpp"
#include "util/JsonNumber.hpp"
#include "util/Utf8Repair.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    class Converter
    {
    public:
        explicit Converter(lua_State* state) : State(state) {}

        boost::json::value Table(int index)
        {
            // Made absolute because the pushes below (the nil start key, then keys and values)
            // would shift a negative index.
            index = lua_absindex(State, index);
            // One key and one value per level.
            if (!lua_checkstack(State, 2))
            {
                throw std::runtime_error("not enough Lua stack space to convert the table");
            }
            // The table stays on the path while its entries convert, so a reference back to it
            // inside them becomes null.
            Path.push_back(lua_topointer(State, index));
            boost::json::value result = IsArray(index) ? boost::json::value(ArrayOf(index)) : boost::json::value(ObjectOf(index));
            Path.pop_back();
            return result;
        }

        boost::json::value Value()
        {
            switch (lua_type(State, -1))
            {
            case LUA_TBOOLEAN:
                return lua_toboolean(State, -1) != 0;
            case LUA_TNUMBER:
                if (lua_isinteger(State, -1))
                {
                    return static_cast<int64_t>(lua_tointegerx(State, -1, nullptr));
                }
                // Only the integer subtype is kept exact as int64. A float, even 2.0, goes through
                // JsonNumber.
                return JsonNumber(static_cast<double>(lua_tonumberx(State, -1, nullptr)));
            case LUA_TSTRING:
                return boost::json::string(TextAt(-1));
            case LUA_TTABLE:
                // Example: for t = {} with t.self = t, converting t puts t on the path, t.self is
                // found there, and the result is {"self": null}.
                if (Path.size() >= MaxLuaJsonDepth ||
                    std::find(Path.begin(), Path.end(), lua_topointer(State, -1)) != Path.end())
                {
                    return nullptr;
                }
                return Table(-1);
            default:
                // nil, light and full userdata, functions, threads.
                return nullptr;
            }
        }

    private:
        // A string key or value as JSON text: cut at its first NUL, then made valid UTF-8.
        std::string TextAt(int index) const { return RepairUtf8(UpToNul(LuaTextAt(State, index))); }

        // Keys 1, 2, ... n in traversal order, n at least 1; values are not looked at.
        bool IsArray(int index)
        {
            lua_Integer expected = 0;
            lua_pushnil(State);
            while (lua_next(State, index) != 0)
            {
                // Example: {[1]=a, [2]=b} is an array; {[2]=b} fails at its first key, and {[1]=a,
                // [3]=c} fails at its second.
                ++expected;
                if (lua_type(State, -2) != LUA_TNUMBER || !lua_isinteger(State, -2) ||
                    lua_tointegerx(State, -2, nullptr) != expected)
                {
                    // On an early exit both the key and the value are popped, since lua_next will
                    // not be called again. Otherwise only the value is popped, which leaves the
                    // key for the next step.
                    lua_pop(State, 2);
                    return false;
                }
                lua_pop(State, 1);
            }
            return expected > 0;
        }

        boost::json::array ArrayOf(int index)
        {
            boost::json::array array;
            lua_pushnil(State);
            while (lua_next(State, index) != 0)
            {
                // Uses the same traversal order that IsArray checked, so the i-th value is the one
                // under key i.
                array.push_back(Value());
                lua_pop(State, 1);
            }
            return array;
        }

        boost::json::object ObjectOf(int index)
        {
            boost::json::object object;
            std::string key;
            lua_pushnil(State);
            while (lua_next(State, index) != 0)
            {
                const int keyType = lua_type(State, -2);
                if (keyType == LUA_TNUMBER && lua_isinteger(State, -2))
                {
                    // Example: key 3 becomes "3". An integer 1 and a string "1" then share one
                    // key, and the one later in traversal wins.
                    key = std::to_string(lua_tointegerx(State, -2, nullptr));
                }
                else if (keyType == LUA_TSTRING)
                {
                    key = TextAt(-2);
                }
                else
                {
                    // Float, boolean and other keys are skipped. Only the value is popped, so
                    // lua_next can continue from the key.
                    lua_pop(State, 1);
                    continue;
                }
                // A key seen before keeps its place and takes the later value.
                object.insert_or_assign(key, Value());
                lua_pop(State, 1);
            }
            return object;
        }

        lua_State* State;
        // The tables being converted, outermost first.
        std::vector<const void*> Path;
    };
} // namespace

boost::json::value LuaTableToJson(lua_State* state, int index)
{
    // The guard returns the stack to its height at entry once the conversion ends, including when
    // Table throws.
    const LuaStackRestore restore(state);
    return Converter(state).Table(index);
}

boost::json::value LuaValueToJson(lua_State* state)
{
    const LuaStackRestore restore(state);
    return Converter(state).Value();
}
