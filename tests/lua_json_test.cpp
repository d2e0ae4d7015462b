/*
 * Tests how LuaTableToJson and LuaValueToJson turn Lua tables and values into Boost.JSON values.
 * The parameterised suite runs each Lua expression through Convert and compares the result with
 * the parsed expected JSON. Other tests check number subtypes, object key order against Lua's own
 * `next` traversal, the MaxLuaJsonDepth nesting cut-off and stack indices. Each test makes its own
 * LuaState, and TraversalOrder only works after Convert has set the global `subject` in that
 * state.
 */
#include "lua/LuaJson.hpp"

#include "support/LuaState.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    using fixture::LuaStackGuard;
    using fixture::LuaState;

    // Converts the table that the Lua expression yields.
    boost::json::value Convert(const LuaState& lua, const std::string& expression)
    {
        // The table is kept in the global `subject` so that later Lua snippets, such as
        // TraversalOrder, can walk the very table that was converted.
        lua.Run("subject = " + expression);
        lua_getglobal(lua.get(), "subject");
        boost::json::value result;
        {
            // The guard's scope covers only the conversion; the pushed subject lies outside it and
            // is popped afterwards by hand.
            LuaStackGuard guard(lua.get());
            result = LuaTableToJson(lua.get(), -1);
        }
        lua_pop(lua.get(), 1);
        return result;
    }

    // The name becomes the test name suffix through the lambda at the end of the instantiation, so
    // each must be unique and a valid identifier. `table` is a Lua expression, and `json` is the
    // expected text.
    struct ConversionCase
    {
        const char* name;
        const char* table;
        const char* json;
    };

    // Makes gtest show only the case name, not the raw struct bytes, when it reports a parameter.
    void PrintTo(const ConversionCase& test, std::ostream* out) { *out << test.name; }

    class LuaTableConversion : public testing::TestWithParam<ConversionCase>
    {
    };

    // Objects compare without regard to key order here; order has tests of its own below.
    TEST_P(LuaTableConversion, GivesTheJsonValue)
    {
        LuaState lua;
        // Only the FunctionsUserdataAndThreadsAreNull case reads the global `light`, to get a
        // light userdata value.
        lua_pushlightuserdata(lua.get(), &lua);
        lua_setglobal(lua.get(), "light");
        const auto& [name, table, json] = GetParam();
        // Streaming the Lua expression adds the source table to any failure message.
        EXPECT_EQ(Convert(lua, table), boost::json::parse(json)) << table;
    }

    // The cases pin these rules. Only keys that are exactly 1..n give an array; an empty table
    // gives an object. For example, {1, nil, 3} stores keys 1 and 3 only, so it becomes
    // {"1":1,"3":3}. Integer keys become decimal strings, and other non-string keys are dropped.
    // Strings are cut at the first NUL before invalid UTF-8 is replaced with U+FFFD. A table met
    // again on its own path becomes null, while a table that is shared but not cyclic is converted
    // twice.
    INSTANTIATE_TEST_SUITE_P(
        Cases, LuaTableConversion,
        testing::Values(
            ConversionCase{"EmptyTableIsAnObject", "{}", "{}"},
            ConversionCase{"List", "{10, 20, 30}", "[10, 20, 30]"},
            ConversionCase{"HoleMakesAnObject", "{[1] = 'a', [2] = 'b', [4] = 'c'}", R"({"1":"a","2":"b","4":"c"})"},
            ConversionCase{"NilInAListIsAHole", "{1, nil, 3}", R"({"1":1,"3":3})"},
            ConversionCase{"MixedKeys", "{10, 20, x = 'y'}", R"({"1":10,"2":20,"x":"y"})"},
            ConversionCase{"ListStartingAtTwo", "{[2] = 'b', [3] = 'c'}", R"({"2":"b","3":"c"})"},
            ConversionCase{"FloatBooleanAndTableKeysAreDropped", "{[1.5] = 'f', [true] = 'b', [{}] = 't', keep = 1}",
                           R"({"keep":1})"},
            ConversionCase{"IntegralFloatKeyIsAnIntegerInLua", "{[2.0^53] = 'f'}", R"({"9007199254740992":"f"})"},
            ConversionCase{"NegativeKey", "{[-3] = 'minus three'}", R"({"-3":"minus three"})"},
            ConversionCase{"ExtremeIntegerKeys", "{[math.mininteger] = 1, [math.maxinteger] = 2}",
                           R"({"-9223372036854775808":1,"9223372036854775807":2})"},
            ConversionCase{"NulCutsKeysAndValues", R"({["a\0b"] = "c\0d", ["\0"] = "empty key"})",
                           R"({"a":"c","":"empty key"})"},
            ConversionCase{"Scalars", "{i = 7, f = 0.5, t = true, n = false, s = 'text', big = math.maxinteger}",
                           R"({"i":7,"f":0.5,"t":true,"n":false,"s":"text","big":9223372036854775807})"},
            ConversionCase{"FunctionsUserdataAndThreadsAreNull",
                           "{f = print, u = io.stdout, c = coroutine.create(print), l = light}",
                           R"({"f":null,"u":null,"c":null,"l":null})"},
            ConversionCase{"Nesting", "{a = {1, 2, {b = true}}, e = {}, o = {{}}}",
                           R"({"a":[1,2,{"b":true}],"e":{},"o":[{}]})"},
            ConversionCase{"MetatablesPlayNoPart",
                           "setmetatable({}, {__index = function() return 1 end, __pairs = function() error('no') end})",
                           "{}"},
            ConversionCase{"TableThatContainsItself", "(function() local t = {x = 1} t.self = t return t end)()",
                           R"({"x":1,"self":null})"},
            ConversionCase{"CycleThroughAnotherTable",
                           "(function() local a = {} a.b = {c = a, list = {a}} return a end)()",
                           R"({"b":{"c":null,"list":[null]}})"},
            ConversionCase{"SharedTableThatIsNoCycleConvertsTwice",
                           "(function() local s = {1} return {s, s} end)()", "[[1],[1]]"},
            // JSON has no NaN or infinity, and its text is UTF-8.
            ConversionCase{"NonFiniteFloatsAreNull", "{n = 0/0, i = math.huge, m = -math.huge, list = {1.5, -(0/0)}}",
                           R"({"n":null,"i":null,"m":null,"list":[1.5,null]})"},
            ConversionCase{"InvalidUtf8BecomesReplacementCharacters",
                           R"({["k\xC0\xAF"] = "v\xF0\x9F\x98", ["\xED\xA0\x80"] = "ok \u{E9}", list = {"\xFF!"}})",
                           R"({"k\uFFFD\uFFFD":"v\uFFFD","\uFFFD\uFFFD\uFFFD":"ok \u00E9","list":["\uFFFD!"]})"},
            ConversionCase{"NulCutComesBeforeTheRepair", R"({["a\xFF\0\xFF"] = "b\xE2\x82\0c"})",
                           R"({"a\uFFFD":"b\uFFFD"})"}),
        [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

    // 3.0 is integral but is a Lua float, so it must stay a JSON double rather than become int64.
    TEST(LuaJson, FloatsStayDoublesAndIntegersStayIntegers)
    {
        LuaState lua;
        const auto value = Convert(lua, "{three = 3.0, four = 4}");
        EXPECT_TRUE(value.at("three").is_double());
        EXPECT_EQ(value.at("three").as_double(), 3.0);
        EXPECT_TRUE(value.at("four").is_int64());
    }

    // The keys of the object appear in Lua's own traversal order.
    std::vector<std::string> TraversalOrder(const LuaState& lua)
    {
        // Raw `next` gives the traversal order without any metamethod. `tostring` of an integer
        // key yields its decimal text, which matches the JSON key.
        lua.Run("order = {} for k in next, subject do order[#order + 1] = tostring(k) end");
        std::vector<std::string> keys;
        const int count = std::stoi(lua.Eval("#order"));
        for (int i = 1; i <= count; ++i)
        {
            keys.push_back(lua.Eval("order[" + std::to_string(i) + "]"));
        }
        return keys;
    }

    // Boost.JSON objects keep insertion order, so this lists keys in the order the converter
    // inserted them.
    std::vector<std::string> KeysOf(const boost::json::value& value)
    {
        std::vector<std::string> keys;
        for (const auto& member : value.as_object())
        {
            keys.emplace_back(member.key());
        }
        return keys;
    }

    TEST(LuaJson, ObjectKeysFollowTheTraversalOrder)
    {
        LuaState lua;
        // The keys mix integers, a gap, a negative key and strings, so the result is an object
        // whose order can be compared.
        const auto value = Convert(lua, "{[1] = 'a', x = 1, [2] = 'b', y = 2, [-3] = 'c', z = 3, [10] = 'd'}");
        EXPECT_EQ(KeysOf(value), TraversalOrder(lua));
    }

    TEST(LuaJson, KeysOneToNOutOfTraversalOrderMakeAnObject)
    {
        LuaState lua;
        const auto value = Convert(lua, "{[1] = 1, [2] = 2, [3] = 3}");
        const auto order = TraversalOrder(lua);
        // With ascending traversal, an array and an object could not be told apart here, so the
        // test has nothing to check.
        if (order == std::vector<std::string>{"1", "2", "3"})
        {
            GTEST_SKIP() << "this Lua build traverses the keys in ascending order";
        }
        // Keys 1..3 all exist, yet they give an object when the traversal does not visit them as
        // 1, 2, 3 in turn.
        ASSERT_TRUE(value.is_object());
        EXPECT_EQ(KeysOf(value), order);
    }

    TEST(LuaJson, IntegerOneAndStringOneMakeOneKey)
    {
        LuaState lua;
        // Integer 1 and string '1' both map to the key "1", so the object holds one member for the
        // two of them.
        const auto value = Convert(lua, "{[1] = 'integer', ['1'] = 'string', after = true}");
        // The earlier of the two in the traversal gives the place, the later one the value.
        std::vector<std::string> expectedKeys;
        for (const auto& key : TraversalOrder(lua))
        {
            if (std::find(expectedKeys.begin(), expectedKeys.end(), key) == expectedKeys.end())
            {
                expectedKeys.push_back(key);
            }
        }
        // The loop overwrites `later` on each match, so it ends with the value of the last "1" key
        // that `next` visits.
        lua.Run("later = nil for k, v in next, subject do if tostring(k) == '1' then later = v end end");
        EXPECT_EQ(KeysOf(value), expectedKeys);
        EXPECT_EQ(value.at("1").as_string(), lua.Eval("later"));
    }

    TEST(LuaJson, NestingBeyondTheLimitBecomesNull)
    {
        LuaState lua;
        // The chain holds 201 tables, so it goes past the limit and the null can show.
        lua.Run("deep = {} local t = deep for i = 1, 200 do t.next = {} t = t.next end");
        const auto value = Convert(lua, "deep");
        // The outermost object counts as depth 1. The walk stops at the first `next` that is not
        // an object.
        int depth = 1;
        const boost::json::value* level = &value;
        while (level->at("next").is_object())
        {
            level = &level->at("next");
            ++depth;
        }
        EXPECT_EQ(depth, MaxLuaJsonDepth);
        EXPECT_TRUE(level->at("next").is_null());
    }

    TEST(LuaJson, ValueAtTheTopOfTheStack)
    {
        LuaState lua;
        LuaStackGuard guard(lua.get());
        lua_pushinteger(lua.get(), -5);
        // With no index given, the value at the top of the stack is converted. Each push puts the
        // new value on top, and the four values are popped at the end.
        EXPECT_EQ(LuaValueToJson(lua.get()), boost::json::value(-5));
        lua_pushlstring(lua.get(), "a\0b", 3);
        // The embedded NUL cuts the three-byte string down to "a".
        EXPECT_EQ(LuaValueToJson(lua.get()), boost::json::value("a"));
        lua_newtable(lua.get());
        EXPECT_EQ(LuaValueToJson(lua.get()), boost::json::value(boost::json::object()));
        lua_pushnil(lua.get());
        EXPECT_TRUE(LuaValueToJson(lua.get()).is_null());
        lua_pop(lua.get(), 4);
    }

    TEST(LuaJson, RelativeIndexBelowTheTop)
    {
        LuaState lua;
        lua.Run("subject = {a = {1}}");
        LuaStackGuard guard(lua.get());
        lua_getglobal(lua.get(), "subject");
        lua_pushinteger(lua.get(), 1);
        lua_pushinteger(lua.get(), 2);
        // -3 skips the two integers pushed above the table, which shows the index is read against
        // the stack as it stands at the call.
        EXPECT_EQ(LuaTableToJson(lua.get(), -3), boost::json::parse(R"({"a":[1]})"));
        lua_pop(lua.get(), 3);
    }
} // namespace
