// LuaTableToJson on tables that the input builds: a small stack machine whose bytes push
// integers, floats (NaN and the infinities among them), strings of any bytes, booleans,
// functions, userdata, threads and new tables, push tables made before (cycles), set keys of
// every kind and give tables metatables that raise errors when used. The first table made is
// converted; the conversion must leave the stack as it was and give JSON within the depth
// limit, without NUL bytes in texts, that Boost.JSON's strict parser reads back.

#include "lua/LuaJson.hpp"
#include "support/FuzzCheck.hpp"

#include <boost/json.hpp>
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace
{
    // The most times one input may place a table made before somewhere again. A table shared
    // by two places is converted in each, so n nested reuses give 2^n copies: a script's own
    // choice of size, not a fault of the conversion, and a bound keeps each input quick.
    constexpr int MaxTableReuses = 10;

    // The most values the input may stack up above the table list.
    constexpr int MaxValues = 200;

    class Input
    {
    public:
        Input(const uint8_t* data, size_t size) : Data(data), Size(size) {}

        bool Empty() const { return At == Size; }
        uint8_t Byte() { return At < Size ? Data[At++] : 0; }
        uint64_t Word()
        {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
            {
                word |= uint64_t(Byte()) << (8 * i);
            }
            return word;
        }
        std::string_view Bytes(size_t count)
        {
            count = std::min(count, Size - At);
            const std::string_view bytes(reinterpret_cast<const char*>(Data + At), count);
            At += count;
            return bytes;
        }

    private:
        const uint8_t* Data;
        size_t Size;
        size_t At = 0;
    };

    int RaiseError(lua_State* state) { return luaL_error(state, "a metamethod was called"); }

    lua_State* State()
    {
        static lua_State* const state = [] {
            lua_State* made = luaL_newstate();
            luaL_openlibs(made);
            return made;
        }();
        return state;
    }

    // A metatable whose every metamethod raises an error, which no raw traversal calls.
    void PushHostileMetatable(lua_State* state)
    {
        lua_newtable(state);
        for (const char* name : {"__index", "__newindex", "__pairs", "__len", "__eq", "__call", "__tostring", "__name"})
        {
            lua_pushcfunction(state, RaiseError);
            lua_setfield(state, -2, name);
        }
    }

    void PushSpecialNumber(lua_State* state, uint8_t choice)
    {
        constexpr double numbers[] = {
            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -0.0, 0.5, 1.0, 3.0, 9223372036854775808.0,
            -9223372036854775808.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()};
        lua_pushnumber(state, numbers[choice % std::size(numbers)]);
    }

    void PushOtherKind(lua_State* state, uint8_t choice)
    {
        switch (choice % 4)
        {
        case 0: lua_pushcfunction(state, RaiseError); break;
        case 1: lua_pushlightuserdata(state, state); break;
        case 2: lua_newuserdatauv(state, 8, 0); break;
        default: lua_newthread(state); break;
        }
    }

    bool IsUsableKey(lua_State* state, int index)
    {
        if (lua_isnil(state, index))
        {
            return false;
        }
        return !(lua_type(state, index) == LUA_TNUMBER && std::isnan(lua_tonumber(state, index)));
    }

    // Runs the input's program above the table list at `tables`; answers how many tables it made.
    lua_Integer Build(lua_State* state, int tables, Input& input)
    {
        lua_Integer made = 0;
        int reuses = 0;
        while (!input.Empty() && lua_gettop(state) - tables < MaxValues)
        {
            const int values = lua_gettop(state) - tables;
            switch (input.Byte() % 16)
            {
            case 0: lua_pushinteger(state, static_cast<lua_Integer>(input.Word())); break;
            case 1: lua_pushinteger(state, static_cast<int8_t>(input.Byte())); break;
            case 2:
            {
                const uint64_t bits = input.Word();
                double number;
                std::memcpy(&number, &bits, sizeof(number));
                lua_pushnumber(state, number);
                break;
            }
            case 3: PushSpecialNumber(state, input.Byte()); break;
            case 4:
            {
                const auto text = input.Bytes(input.Byte() % 32);
                lua_pushlstring(state, text.data(), text.size());
                break;
            }
            case 5: lua_pushboolean(state, input.Byte() & 1); break;
            case 6: lua_pushnil(state); break;
            case 7:
                lua_newtable(state);
                lua_pushvalue(state, -1);
                lua_rawseti(state, tables, ++made);
                break;
            case 8:
                // A table made before: inside itself or its own descendants, a cycle.
                if (made > 0 && reuses < MaxTableReuses)
                {
                    ++reuses;
                    lua_rawgeti(state, tables, 1 + input.Byte() % made);
                }
                break;
            case 9:
                // table, key, value: the table takes the pair.
                if (values >= 3 && lua_istable(state, -3))
                {
                    if (IsUsableKey(state, -2))
                    {
                        lua_rawset(state, -3);
                    }
                    else
                    {
                        lua_pop(state, 2);
                    }
                }
                break;
            case 10:
                // table, value: the value goes after the table's border.
                if (values >= 2 && lua_istable(state, -2))
                {
                    lua_rawseti(state, -2, static_cast<lua_Integer>(lua_rawlen(state, -2) + 1));
                }
                break;
            case 11:
                if (values > 0)
                {
                    lua_pop(state, 1);
                }
                break;
            case 12: PushOtherKind(state, input.Byte()); break;
            case 13:
                if (values > 0 && lua_istable(state, -1))
                {
                    PushHostileMetatable(state);
                    lua_setmetatable(state, -2);
                }
                break;
            case 14:
                // Any value already stacked, again.
                if (values > 0)
                {
                    const int index = tables + 1 + input.Byte() % values;
                    if (!lua_istable(state, index) || reuses++ < MaxTableReuses)
                    {
                        lua_pushvalue(state, index);
                    }
                }
                break;
            default:
                // Swaps the two top values, so that keys and values can be stacked in any order.
                if (values >= 2)
                {
                    lua_rotate(state, -2, 1);
                }
                break;
            }
        }
        return made;
    }

    struct Findings
    {
        size_t Depth = 0;
        bool NulInText = false;
        bool NonFinite = false;
    };

    void Inspect(const boost::json::value& value, size_t depth, Findings& findings)
    {
        const auto text = [&](boost::json::string_view s) {
            findings.NulInText |= s.find('\0') != boost::json::string_view::npos;
        };
        switch (value.kind())
        {
        case boost::json::kind::array:
            findings.Depth = std::max(findings.Depth, depth + 1);
            for (const auto& element : value.get_array())
            {
                Inspect(element, depth + 1, findings);
            }
            break;
        case boost::json::kind::object:
            findings.Depth = std::max(findings.Depth, depth + 1);
            for (const auto& member : value.get_object())
            {
                text(member.key());
                Inspect(member.value(), depth + 1, findings);
            }
            break;
        case boost::json::kind::string: text(value.get_string()); break;
        case boost::json::kind::double_: findings.NonFinite |= !std::isfinite(value.get_double()); break;
        default: break;
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* const state = State();
    FUZZ_CHECK(lua_checkstack(state, MaxValues + 8), "no Lua stack for the input's values");
    const int base = lua_gettop(state);
    lua_newtable(state);
    const int tables = lua_gettop(state);
    Input input(data, size);
    if (Build(state, tables, input) == 0)
    {
        lua_newtable(state);
        lua_rawseti(state, tables, 1);
    }
    lua_rawgeti(state, tables, 1);
    const int top = lua_gettop(state);

    const boost::json::value result = LuaTableToJson(state, -1);
    FUZZ_CHECK(lua_gettop(state) == top, "the conversion left the stack at %d, not %d", lua_gettop(state), top);
    FUZZ_CHECK(result.is_array() || result.is_object(), "a table converted to neither an array nor an object");
    const std::string text = boost::json::serialize(result);
    // The same table by its absolute index converts alike.
    FUZZ_CHECK(boost::json::serialize(LuaTableToJson(state, top)) == text, "relative and absolute indexes differ");
    FUZZ_CHECK(lua_gettop(state) == top, "the conversion left the stack at %d, not %d", lua_gettop(state), top);

    Findings findings;
    Inspect(result, 0, findings);
    FUZZ_CHECK(findings.Depth <= MaxLuaJsonDepth, "the JSON nests %zu levels, above the limit of %d", findings.Depth,
               MaxLuaJsonDepth);
    FUZZ_CHECK(!findings.NulInText, "a key or string holds a NUL byte");

    FUZZ_CHECK(!findings.NonFinite, "a number that is infinite or not a number stays in the JSON");

    // Strict JSON: finite numbers and UTF-8 text only.
    boost::json::parse_options options;
    options.max_depth = 2 * MaxLuaJsonDepth;
    boost::system::error_code error;
    boost::json::parse(text, error, {}, options);
    FUZZ_CHECK(!error, "the JSON text does not read back: %s\n  %.200s", error.message().c_str(), text.c_str());

    lua_settop(state, base);
    return 0;
}
