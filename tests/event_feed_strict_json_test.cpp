// Events whose values have no JSON form of their own (NaN and infinite floats of the game and
// of Lua, Lua strings that are not UTF-8) still reach clients as JSON that a strict parser
// reads, on "/events" and on the stream.

#include "hooks/EventQueue.hpp"
#include "hooks/PlayerControllerHooks.hpp"
#include "lua/LuaFunctions.hpp"

#include "support/GameFixture.hpp"
#include "support/LuaState.hpp"
#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"

#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/LogCapture.hpp>
#include <RC/Unreal.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    // The parser's default options refuse NaN and infinity tokens and bytes that are not
    // UTF-8, as JSON.parse and Python's json do.
    boost::json::value ParseStrictly(std::string_view text)
    {
        boost::system::error_code error;
        boost::json::value value = boost::json::parse(text, error);
        // A failed parse is a non-fatal failure. The test goes on with whatever value the parser
        // gave back, and the later checks report their own differences.
        EXPECT_FALSE(error) << error.message() << " in " << testing::PrintToString(std::string(text));
        return value;
    }

    // Builds a script struct in the game package with its members in the given order.
    UScriptStruct* Struct(const RC::CharType* name, const std::vector<Member>& members)
    {
        StructBuilder builder(fixture::GamePackage, name);
        for (const auto& member : members)
        {
            builder.Add(member.Name, member.MemberType);
        }
        return builder.Build();
    }

    // Calls two hooked functions whose events carry floats that are no finite number: a
    // race section's times and a waypoint of a new race, on an engine whose vectors hold floats.
    void PlayGameCalls()
    {
        // The version is process-wide and is set before the structs are built and the hooks are
        // registered.
        Version::Major = 4;
        Version::Minor = 27;
        auto* waypoint = Struct(STR("Transform"), {{STR("Translation"), Type::Vector()}});
        auto* route = Struct(STR("RaceRoute"), {{STR("Waypoints"), Type::Array(Type::Struct(waypoint))}});
        auto* setup = Struct(STR("RaceSetup"), {{STR("Route"), Type::Struct(route)}});
        // RaceEvent holds RaceSetup, Route and a Waypoints array of Transform, the nesting that
        // the ServerAddEvent event reports. The expected data shows each waypoint's Translation
        // under the key "Location".
        auto* event = Struct(STR("RaceEvent"), {{STR("RaceSetup"), Type::Struct(setup)}});
        const auto game = fixture::BuildPlayerController({
            {STR("ServerPassedRaceSection"),
             {{STR("EventGuid"), Type::Guid()}, {STR("TotalTimeSeconds"), Type::Float()}, {STR("LaptimeSeconds"), Type::Float()}}},
            {STR("ServerAddEvent"), {{STR("Event"), Type::Struct(event)}}},
        });
        RegisterPlayerControllerHooks();
        auto* controller = game.NewController(GuidValue{1, 2, 3, 4});

        // EventGuid is left unset, which the expected data shows as 32 zeros.
        ParamBlock section(game.Function(STR("ServerPassedRaceSection")));
        section[STR("TotalTimeSeconds")].Set(NaN);
        section[STR("LaptimeSeconds")].Set(Infinity);
        ProcessEvent(controller, game.Function(STR("ServerPassedRaceSection")), section.Data());

        ParamBlock addEvent(game.Function(STR("ServerAddEvent")));
        auto waypoints = addEvent[STR("Event")][STR("RaceSetup")][STR("Route")][STR("Waypoints")];
        waypoints.SetNum(1);
        // Expected to come out as X null, Y 12.5 and Z null.
        waypoints[0][STR("Translation")].Set(VectorValue{-Infinity, 12.5, NaN});
        ProcessEvent(controller, game.Function(STR("ServerAddEvent")), addEvent.Data());
    }

    void EnqueueLuaEvent()
    {
        fixture::LuaState lua;
        RegisterLuaFunctions(lua.lua());
        // In the expected event, Lua's 0/0 and both signs of math.huge become null, and the "cut"
        // string ends before its zero byte.
        EXPECT_EQ(lua.ErrorOf(R"(assert(EnqueueWebhookEvent("lap\xFF", {time = 0/0, best = math.huge, worst = -math.huge,)"
                              R"( ["driver\xC0\xAF"] = "Ana\xF0\x9F\x98", cut = "ok\0\xFF"})))"),
                  "");
    }

    // The GUID text of GuidValue{1, 2, 3, 4}, which both game events carry first in their data.
    constexpr std::string_view Player = R"("CharacterGuid":"00000001000000020000000300000004")";

    // The events as they must come out: the hook and the data of each, in queue order.
    const boost::json::array& ExpectedEvents()
    {
        // Parsed once and strictly, so the expectation itself must be strict JSON. Its entries
        // follow queue order: the two game calls, then the Lua event.
        static const auto expected = ParseStrictly(
            std::string(R"([{"hook":"ServerPassedRaceSection","data":{)") + std::string(Player) +
            R"(,"EventGuid":"00000000000000000000000000000000","TotalTimeSeconds":null,"LaptimeSeconds":null}},)"
            R"({"hook":"ServerAddEvent","data":{)" + std::string(Player) +
            R"(,"Event":{"RaceSetup":{"Route":{"Waypoints":[{"Location":{"X":null,"Y":12.5,"Z":null}}]}}}}},)"
            R"({"hook":"lap\uFFFD","data":{"time":null,"best":null,"worst":null,"driver\uFFFD\uFFFD":"Ana\uFFFD","cut":"ok"}}])");
        return expected.as_array();
    }

    // Only hook, data and _seq are compared, since the timestamp changes from run to run; _seq is
    // index + 1 because numbering starts at 1.
    void ExpectEvent(const boost::json::value& event, size_t index)
    {
        const auto& expected = ExpectedEvents().at(index).as_object();
        EXPECT_EQ(event.at("hook"), expected.at("hook")) << "event " << index;
        EXPECT_EQ(event.at("data"), expected.at("data")) << "event " << index;
        EXPECT_EQ(event.at("_seq"), index + 1) << "event " << index;
    }

    class StrictEventFeed : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The server starts before any event exists, so "/events" and the stream must both
            // deliver all three events queued afterwards.
            port = fixture::StartManagementServer();
            PlayGameCalls();
            EnqueueLuaEvent();
            // A count other than three stops the test before any request is made.
            ASSERT_EQ(EventQueue::Instance().GetAllEvents().size(), ExpectedEvents().size());
        }

        LogCapture log;
        uint16_t port = 0;
    };
} // namespace

TEST_F(StrictEventFeed, EventsAnswerParsesStrictly)
{
    const std::string answer = fixture::Exchange(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto headerEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << answer;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;

    // The body starts after the four bytes of the blank line that ends the headers.
    const auto body = ParseStrictly(std::string_view(answer).substr(headerEnd + 4));
    ASSERT_TRUE(body.is_object());
    const auto& events = body.at("events").as_array();
    ASSERT_EQ(events.size(), ExpectedEvents().size());
    for (size_t index = 0; index < events.size(); ++index)
    {
        ExpectEvent(events[index], index);
    }
}

TEST_F(StrictEventFeed, StreamFramesParseStrictly)
{
    // The three events already queued reach the stream as one frame each, in queue order.
    auto stream = fixture::OpenStream(port);
    for (size_t index = 0; index < ExpectedEvents().size(); ++index)
    {
        const std::string frame = stream.ReadUntil("\n\n");
        const auto data = frame.find("\ndata: ");
        ASSERT_NE(data, std::string::npos) << frame;
        // The JSON runs from after the 7 characters of "\ndata: " to before the 2 closing
        // newlines, so the data line must be the frame's last line.
        const auto json = std::string_view(frame).substr(data + 7, frame.size() - data - 7 - 2);
        ExpectEvent(ParseStrictly(json), index);
    }
    fixture::EndServerStreams(log, {&stream});
}
