// The host's platform pieces in-process: the console's line format and the Lua states that
// the host hands to the mod.

#include "ConsoleDevice.hpp"
#include "LuaStates.hpp"
#include "support/TempDirectory.hpp"

#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{
    // One console input (its text and level) and the exact bytes the device must write for it;
    // name labels the case both in failure output and in the generated test name.
    struct ConsoleCase
    {
        const char* name;
        RC::StringType text;
        int level;
        std::string written;
        friend void PrintTo(const ConsoleCase& value, std::ostream* out) { *out << value.name; }
    };

    class Console : public testing::TestWithParam<ConsoleCase>
    {
    };

    TEST_P(Console, WritesEachLineTaggedWithItsLevel)
    {
        // The temporary file is closed through fclose by the unique_ptr, even when an ASSERT
        // returns early.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
        ASSERT_TRUE(stream);
        host::ConsoleDevice(stream.get()).receive(GetParam().text, GetParam().level);

        std::rewind(stream.get());
        // Up to 256 bytes are read back, and resize trims the buffer to the count fread actually
        // returned; every expected output here is shorter than that.
        std::string written(256, '\0');
        written.resize(std::fread(written.data(), 1, written.size(), stream.get()));
        EXPECT_EQ(written, GetParam().written);
    }

    // Each line of the text gets its own "[level] " prefix. A trailing newline ends the last line
    // without adding an empty one, an empty text still writes a prefix and a newline, and wide
    // text comes out as UTF-8.
    INSTANTIATE_TEST_SUITE_P(
        Lines, Console,
        testing::Values(ConsoleCase{"Plain", STR("All hooks unregistered."), 1, "[1] All hooks unregistered.\n"},
                        ConsoleCase{"TrailingNewlineNotDoubled", STR("[CindervaleMods] mod loaded\n"), 2,
                                    "[2] [CindervaleMods] mod loaded\n"},
                        ConsoleCase{"SeveralLines", STR("first\nsecond\n"), 4, "[4] first\n[4] second\n"},
                        ConsoleCase{"Empty", STR(""), 3, "[3] \n"},
                        ConsoleCase{"Utf8", STR("caf\u00e9 \U0001F697"), 2, "[2] caf\xC3\xA9 \xF0\x9F\x9A\x97\n"}),
        [](const auto& info) { return std::string(info.param.name); });

    // Members are built in declaration order: Files, then Log, then Lua. Log therefore exists
    // before the Lua states are made and outlives them.
    class LuaStatesTest : public testing::Test
    {
    protected:
        // Runs a chunk of text on the state and answers its string result.
        static std::string Evaluate(RC::LuaMadeSimple::Lua& lua, const char* chunk)
        {
            lua_State* state = lua.get_lua_state();
            // The stack top is recorded so that settop can drop the chunk's results and any error
            // message, leaving the state as it was for the next Evaluate.
            const int top = lua_gettop(state);
            std::string result;
            if (luaL_dostring(state, chunk) == LUA_OK)
            {
                // lua_isstring is also true for numbers, which lua_tostring turns into text; any
                // other result is reported as "not a string".
                result = lua_isstring(state, -1) ? lua_tostring(state, -1) : "not a string";
            }
            else
            {
                result = std::string("error: ") + lua_tostring(state, -1);
            }
            lua_settop(state, top);
            return result;
        }

        fixture::TempDirectory Files;
        RC::StandIn::LogCapture Log;
        host::LuaStates Lua;
    };

    TEST_F(LuaStatesTest, ThreadsShareTheGlobalsOfTheMainState)
    {
        // The function is defined by a script run on the main state and then called from the two
        // threads, which shows they see its globals.
        ASSERT_TRUE(Lua.RunScript(Files.Write("define.lua", "function Greeting(name) return 'hello ' .. name end\n")));
        EXPECT_EQ(Evaluate(Lua.Async(), "return Greeting('async')"), "hello async");
        EXPECT_EQ(Evaluate(Lua.Hook(), "return Greeting('hook')"), "hello hook");
        for (auto* thread : {&Lua.Async(), &Lua.Hook()})
        {
            EXPECT_NE(thread->get_lua_state(), Lua.Main().get_lua_state());
            // lua_pushthread returns 1 only for the main thread of a state; it pushes the thread
            // either way, hence the pop.
            EXPECT_EQ(lua_pushthread(thread->get_lua_state()), 0) << "not the main thread";
            lua_pop(thread->get_lua_state(), 1);
        }
        EXPECT_TRUE(Lua.Extra().empty());
    }

    TEST_F(LuaStatesTest, PrintGoesToTheLogAndFindFirstOfAnswersObjectsOrNil)
    {
        // FindFirstOf is asked for "ACindervaleGameState", and the test expects it to find this
        // object of class CindervaleGameState.
        auto* cls = RC::StandIn::ClassBuilder(STR("/Script/Cindervale"), STR("CindervaleGameState")).Build();
        RC::StandIn::NewObject(cls, nullptr, STR("GameState"));

        ASSERT_TRUE(Lua.RunScript(Files.Write("print.lua", R"(
            print("found", FindFirstOf("ACindervaleGameState"), FindFirstOf("Nothing"), 1.5)
            print()
        )")));
        // print joins its arguments with tabs, writes nil for a failed lookup and logs at level 2
        // behind "[Lua] "; print with no arguments logs the prefix alone.
        EXPECT_EQ(Log.Lines(), (std::vector<RC::StandIn::LogLine>{
                                   {2, STR("[Lua] found\tUObject: CindervaleGameState /Temp/Transient.GameState\tnil\t1.5")},
                                   {2, STR("[Lua] ")}}));
        // pcall returns false and the message, and select(2, ...) keeps just the message.
        EXPECT_EQ(Evaluate(Lua.Main(), "return select(2, pcall(FindFirstOf, 3))"), "expected a string at stack index 1");
        // An error thrown inside __tostring surfaces from print as an ordinary Lua error carrying
        // the chunk's position.
        EXPECT_EQ(Evaluate(Lua.Main(), R"(
            local broken = setmetatable({}, {__tostring = function() error("no text") end})
            return select(2, pcall(print, broken)))"),
                  "[string \"...\"]:2: no text");
    }

    TEST_F(LuaStatesTest, AFailingScriptIsLoggedAndTheStateGoesOn)
    {
        const auto failing = Files.Write("failing.lua", "local x = 1\nerror('boom')\n");
        const auto broken = Files.Write("broken.lua", "function (\n");
        // A runtime error, a syntax error and a missing file each make RunScript return false and
        // log one line at level 3.
        EXPECT_FALSE(Lua.RunScript(failing));
        EXPECT_FALSE(Lua.RunScript(broken));
        EXPECT_FALSE(Lua.RunScript(Files.Path() + "/missing.lua"));
        const auto lines = Log.StartingWith(STR("[Host] Lua script "));
        ASSERT_EQ(lines.size(), 3u);
        // The line names the script, then the Lua message, which carries the script path and the
        // line that failed.
        EXPECT_EQ(lines[0], (RC::StandIn::LogLine{3, RC::StandIn::FromUtf8("[Host] Lua script " + failing + " failed: " +
                                                                             failing + ":2: boom")}));
        // Failed scripts leave nothing on the main stack, and the state still runs code
        // afterwards.
        EXPECT_EQ(lua_gettop(Lua.Main().get_lua_state()), 0);
        EXPECT_EQ(Evaluate(Lua.Main(), "return 'still here'"), "still here");
    }
} // namespace
