/*
 * Tests the LuaHttpServer end to end over TCP: requests sent to the fixture's port are parsed,
 * queued and handed to the Lua dispatcher on engine ticks, and the dispatcher's returns are
 * written back as HTTP/1.1 answers. DispatcherContract runs one script per parameter and checks
 * the answer, a log line and the access line. The other tests cover decoding of path, query and
 * headers, body and header limits, the queue and time limits, connection errors, accept failures
 * and starting the server. Access lines are compared through AccessLines, which masks the elapsed
 * milliseconds.
 */
#include "lua/LuaHttpServer.hpp"

#include "util/ClientDisconnect.hpp"
#include "util/RequestReader.hpp"
#include "util/TextConversion.hpp"

#include "support/DescriptorExhaustion.hpp"
#include "support/LuaServerFixture.hpp"
#include "support/PrintLogLine.hpp"
#include "support/SizedRequest.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using fixture::LuaAnswer;
    using fixture::LuaServerTest;
    using RC::StandIn::LogLine;

    // The body used when Lua gives no usable body, whatever the status.
    constexpr std::string_view DefaultBody = R"({"error":"Internal server error"})";
    // The body of every 504, sent when no dispatch answers in time.
    constexpr std::string_view TimedOut = R"({"error":"Gateway timeout"})";

    // A minimal HTTP/1.1 GET with one Host header, whose value t shows up in echoed headers as
    // {"host":"t"}.
    std::string Get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

    // Echoes every argument, one per line, so that a test sees exactly what Lua was given.
    constexpr std::string_view EchoDispatcher = R"(
        function __CppDispatchRequest(method, path, query, headers, body)
            local shown = body == nil and 'nil' or ('body:' .. body)
            return 200, table.concat({method, path, query, headers, shown}, '\n'), 'text/plain'
        end)";

    // The answer EchoDispatcher gives: the five parts joined by newlines in a text/plain 200. Pass
    // "nil" for no body, or "body:" followed by the bytes.
    std::string Echo(std::string_view method, std::string_view path, std::string_view query, std::string_view headers,
                     std::string_view body)
    {
        const std::string text = std::string(method) + "\n" + std::string(path) + "\n" + std::string(query) + "\n" +
                                 std::string(headers) + "\n" + std::string(body);
        return LuaAnswer("200 OK", "text/plain", text);
    }

    // Access lines as UTF-8, with the elapsed time replaced by "N".
    std::vector<std::string> AccessLines(const RC::StandIn::LogCapture& log)
    {
        std::vector<std::string> lines;
        // Only lines at level 2 that end with " (digits ms)\n" count. For "[LuaHttpServer] 200 GET
        // /x (12 ms)\n", rfind finds the last " (", the first non-digit after it is the space of "
        // ms)\n" at size - 5, and the line becomes "[LuaHttpServer] 200 GET /x (N ms)\n". rfind
        // keeps a " (" inside the path from being taken.
        for (const auto& line : log.StartingWith(STR("[LuaHttpServer] ")))
        {
            const std::string text = WideToUtf8(line.Text);
            const size_t open = text.rfind(" (");
            if (line.Level == 2 && open != std::string::npos && text.ends_with(" ms)\n") &&
                text.find_first_not_of("0123456789", open + 2) == text.size() - 5)
            {
                lines.push_back(text.substr(0, open) + " (N ms)\n");
            }
        }
        return lines;
    }

    struct ContractCase
    {
        const char* name;
        const char* script;
        std::string answer;
        // A level of 0 means the case checks no log line.
        LogLine line{0, {}};
    };

    // gtest prints the parameter by its case name rather than its bytes.
    void PrintTo(const ContractCase& test, std::ostream* out) { *out << test.name; }

    class DispatcherContract : public LuaServerTest, public testing::WithParamInterface<ContractCase>
    {
    };

    TEST_P(DispatcherContract, ResultsBecomeTheAnswer)
    {
        const auto& test = GetParam();
        UseDispatcher(test.script);
        EXPECT_EQ(Ask(Get("/x")), test.answer);
        if (test.line.Level != 0)
        {
            // The case's line must appear exactly once.
            EXPECT_EQ(log.StartingWith(test.line.Text), std::vector<LogLine>{test.line});
        }
        // Characters 9 to 11 of the answer are the status code: "HTTP/1.1 201 Created" gives
        // "201", so the wait is for the status that was really sent.
        EXPECT_TRUE(WaitForAccessLine(test.answer.substr(9, 3) + " GET /x"));
    }

    // One line answers both an absent global and a callable table, so only a real Lua function is
    // called.
    const RC::CharType NotFound[] = STR("[LuaHttpServer] __CppDispatchRequest not found in Lua\n");

    // The cases fix these rules. Status defaults to 500, body to DefaultBody and content type to
    // application/json. A number or numeric string sets the status, a float is truncated (200.9
    // gives 200), and a boolean or table is ignored. Numbers become text for body and type. The
    // body keeps NUL bytes while the type is cut at the first one. A status the library cannot
    // name is sent as "<unknown-status>". A Lua error of any value answers 500 and is logged at
    // level 4, a table as "unknown".
    INSTANTIATE_TEST_SUITE_P(
        Cases, DispatcherContract,
        testing::Values(
            ContractCase{"ReturnsNothing", "function __CppDispatchRequest() end",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody)},
            ContractCase{"OnlyAStatus", "function __CppDispatchRequest() return 200 end",
                         LuaAnswer("200 OK", "application/json", DefaultBody)},
            ContractCase{"StatusAndBody", "function __CppDispatchRequest() return 201, 'made' end",
                         LuaAnswer("201 Created", "application/json", "made")},
            ContractCase{"NumericStringStatus", "function __CppDispatchRequest() return '404', 'nope', 'text/plain' end",
                         LuaAnswer("404 Not Found", "text/plain", "nope")},
            ContractCase{"FloatStatusIsTruncated", "function __CppDispatchRequest() return 200.9 end",
                         LuaAnswer("200 OK", "application/json", DefaultBody)},
            ContractCase{"BooleanStatusKeepsTheDefaultStatus", "function __CppDispatchRequest() return true, 'body' end",
                         LuaAnswer("500 Internal Server Error", "application/json", "body")},
            ContractCase{"NumbersAsBodyAndType", "function __CppDispatchRequest() return 202, 42, 0.5 end",
                         LuaAnswer("202 Accepted", "0.5", "42")},
            ContractCase{"BodyKeepsZeroBytesTypeIsCutAtOne",
                         R"(function __CppDispatchRequest() return 200, 'a\0b', 'text/plain\0junk' end)",
                         LuaAnswer("200 OK", "text/plain", std::string_view("a\0b", 3))},
            ContractCase{"TableBodyKeepsTheDefault", "function __CppDispatchRequest() return 200, {}, {} end",
                         LuaAnswer("200 OK", "application/json", DefaultBody)},
            ContractCase{"StatusTheLibraryHasNoNameFor", "function __CppDispatchRequest() return 299, '' end",
                         LuaAnswer("299 <unknown-status>", "application/json", "")},
            ContractCase{"ErrorWithATable", "function __CppDispatchRequest() error({}) end",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody),
                         {4, STR("[LuaHttpServer] Lua error: unknown\n")}},
            ContractCase{"ErrorWithAText", "function __CppDispatchRequest() error('boom', 0) end",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody),
                         {4, STR("[LuaHttpServer] Lua error: boom\n")}},
            ContractCase{"ErrorWithANumber", "function __CppDispatchRequest() error(42) end",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody),
                         {4, STR("[LuaHttpServer] Lua error: 42\n")}},
            ContractCase{"ErrorFromLuasOwnChecks", "function __CppDispatchRequest() return nil .. 'x' end",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody),
                         {4, STR("[LuaHttpServer] Lua error: [string \"test\"]:1: attempt to concatenate a nil value\n")}},
            ContractCase{"FunctionMissing", "", LuaAnswer("500 Internal Server Error", "application/json", DefaultBody),
                         {3, NotFound}},
            ContractCase{"CallableTableIsNoFunction",
                         "__CppDispatchRequest = setmetatable({}, {__call = function() return 200 end})",
                         LuaAnswer("500 Internal Server Error", "application/json", DefaultBody), {3, NotFound}}),
        [](const testing::TestParamInfo<ContractCase>& info) { return std::string(info.param.name); });

    TEST_F(LuaServerTest, AnswersThatCannotBeWrittenAreHandlerErrors)
    {
        // table.unpack lets each path return its own list of values, so one script serves every
        // case.
        UseDispatcher("function __CppDispatchRequest(_, path) return table.unpack(answers[path]) end");
        lua.Run(R"(answers = {
            ['/204'] = {204, 'body'}, ['/304'] = {304, 'body'}, ['/1000'] = {1000}, ['/99'] = {99},
            ['/huge'] = {2^40}, ['/max'] = {math.maxinteger}, ['/nan'] = {0/0, 'nan keeps 500'},
            ['/split'] = {200, 'x', 'text/plain\r\nSet-Cookie: a=b'},
            ['/control'] = {200, 'x', 'text/\1plain'}, ['/delete'] = {200, 'x', 'text/plain\127'},
            ['/tab'] = {200, 'x', 'text/plain;\tcharset=utf-8'},
            ['/100'] = {100, 'body'}, ['/101'] = {101, 'hello'}, ['/199'] = {199, 'x'},
        })");
        const struct
        {
            const char* target;
            const char* failure;
        } cases[] = {
            {"/204", "invalid response body"},   {"/304", "invalid response body"},
            {"/1000", "invalid status-code"},    {"/99", "invalid status-code"},
            {"/huge", "invalid status-code"},    {"/max", "invalid status-code"},
            {"/split", "invalid Content-Type value"},
            {"/control", "invalid Content-Type value"}, {"/delete", "invalid Content-Type value"},
            {"/100", "invalid response body"},   {"/101", "invalid response body"},
            {"/199", "invalid response body"},
        };
        for (const auto& [target, failure] : cases)
        {
            SCOPED_TRACE(target);
            const RC::StringType line = STR("[LuaHttpServer] Handler error: ") + Utf8ToWide(failure) + STR("\n");
            // Counting first lets the wait require exactly one new line for this case, even though
            // earlier cases logged the same text.
            const size_t before = log.Count(line);
            // These answers cannot be written, so the client gets no bytes and a level 4 "Handler
            // error" line gives the reason: a body with 1xx, 204 or 304, a status of 99, 1000 or
            // larger, or a content type with CR LF, another control byte or DEL.
            EXPECT_EQ(Ask(Get(target)), "");
            EXPECT_TRUE(log.WaitUntil([&](const std::vector<LogLine>& lines) {
                return static_cast<size_t>(std::count(lines.begin(), lines.end(), LogLine{4, line})) == before + 1;
            }));
        }
        // NaN sets no status, so the default 500 stays while the body is still used.
        EXPECT_EQ(Ask(Get("/nan")), LuaAnswer("500 Internal Server Error", "application/json", "nan keeps 500"));
        EXPECT_TRUE(WaitForAccessLine("500 GET /nan"));
        // A tab is the one control character that a field value may hold.
        EXPECT_EQ(Ask(Get("/tab")), LuaAnswer("200 OK", "text/plain;\tcharset=utf-8", "x"));
        EXPECT_TRUE(WaitForAccessLine("200 GET /tab"));
        // Only /nan and /tab were answered, so the refused answers left no access line.
        EXPECT_EQ(AccessLines(log).size(), 2u);
    }

    TEST_F(LuaServerTest, StatusesWithoutPayloadHaveNoContentLength)
    {
        UseDispatcher("function __CppDispatchRequest(_, path) return tonumber(path:sub(2)), '', 'text/plain' end");
        for (const auto& [status, line] : {std::pair{"204", "204 No Content"}, {"304", "304 Not Modified"},
                                           {"101", "101 Switching Protocols"}, {"199", "199 <unknown-status>"}})
        {
            // 1xx, 204 and 304 answers go out without a Content-Length, the nameless 199 included,
            // while 205 below keeps one.
            EXPECT_EQ(Ask(Get(std::string("/") + status)), LuaAnswer(line, "text/plain", "", false));
        }
        EXPECT_EQ(Ask(Get("/205")), LuaAnswer("205 Reset Content", "text/plain", ""));
        EXPECT_TRUE(WaitForAccessLine("205 GET /205"));
    }

    TEST_F(LuaServerTest, PathAndQueryAreDecoded)
    {
        UseDispatcher(EchoDispatcher);
        // Path and query are percent-decoded, but only query values turn '+' into a space. A
        // repeated key keeps its last value and a key without '=' gets "". A target that fails to
        // decode, such as one with '|' or %zz, reaches Lua whole as the path, with an empty query.
        // An absolute URL gives only its path.
        const struct
        {
            const char* target;
            const char* path;
            const char* query;
        } cases[] = {
            {"/a%2Fb+c%20d?x=1+2%203&y", "/a/b+c d", R"({"x":"1 2 3","y":""})"},
            {"/p?a=1&a=2&b", "/p", R"({"a":"2","b":""})"},
            {"/p?=v&k=&n%C3%A4me=v%26w%3D", "/p", R"({"":"v","k":"","näme":"v&w="})"},
            {"/caf%C3%A9/", "/café/", "{}"},
            {"/bad|path?x=1", "/bad|path?x=1", "{}"},
            {"/bad%zz?x=1", "/bad%zz?x=1", "{}"},
            {"http://example.com/abs?q=1", "/abs", R"({"q":"1"})"},
            // A target that begins with "/" is a path, also when a second "/" follows.
            {"//double/slash", "//double/slash", "{}"},
            {"//a%20b//c?x=1", "//a b//c", R"({"x":"1"})"},
            {"/", "/", "{}"},
            {"*", "*", "{}"},
        };
        for (const auto& [target, path, query] : cases)
        {
            // Every case has Host t and no body, so only path and query differ.
            EXPECT_EQ(Ask(Get(target)), Echo("GET", path, query, R"({"host":"t"})", "nil")) << target;
        }
        EXPECT_TRUE(WaitForAccessLine("200 GET *"));
    }

    // A decoded path may hold line breaks, NUL and terminal escapes. The access line writes each
    // control character percent-encoded, so that one request gives one line, which no client can
    // forge or colour; Lua gets the path as it is.
    TEST_F(LuaServerTest, ControlCharactersOfThePathArePercentEncodedInTheAccessLine)
    {
        UseDispatcher("function __CppDispatchRequest(_, path) return 200, path, 'text/plain' end");
        const struct
        {
            const char* target;
            std::string path;
            const char* logged;
        } cases[] = {
            {"/a%0A%5B3%5D%20%5BHost%5D%20forged%0D%1B%5B31mred", "/a\n[3] [Host] forged\r\x1B[31mred",
             "/a%0A[3] [Host] forged%0D%1B[31mred"},
            {"/nul%00%09tab%7F%C2%9B%C2%A0", std::string("/nul\0\ttab\x7F\xC2\x9B\xC2\xA0", 14),
             "/nul%00%09tab%7F%C2%9B\xC2\xA0"},
        };
        // Lua gets the decoded bytes, NUL and tab included, while the access line percent-encodes
        // each control byte: in the second case NUL, tab, DEL and the pair C2 9B are encoded, but
        // C2 A0 is written as it is.
        std::vector<std::string> expected;
        for (const auto& c : cases)
        {
            EXPECT_EQ(Ask(Get(c.target)), LuaAnswer("200 OK", "text/plain", c.path)) << c.target;
            expected.push_back("[LuaHttpServer] 200 GET " + std::string(c.logged) + " (N ms)\n");
        }
        // The access line can come after the client has its answer, so the check waits until both
        // 200 lines are in.
        log.WaitUntil([&](const std::vector<LogLine>& lines) {
            return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
                       return line.Text.starts_with(u"[LuaHttpServer] 200 ");
                   }) == std::ssize(expected);
        });
        EXPECT_EQ(AccessLines(log), expected);
    }

    TEST_F(LuaServerTest, HeaderNamesAreLoweredAndRepeatedNamesFolded)
    {
        UseDispatcher(EchoDispatcher);
        // A capitalised HOST, two X-Custom fields, a folded value and an empty one: Lua sees
        // lowered names, the last repeated value, the folded lines joined by one space, and the
        // UTF-8 value unchanged.
        const std::string request = "GET /h HTTP/1.1\r\nHOST: t\r\nContent-Type: text/plain\r\nX-Custom: one\r\n"
                                    "x-custom: two\r\nX-Folded: first\r\n   second\r\nX-Empty:\r\nX-UTF8: \xC3\xA4\r\n\r\n";
        EXPECT_EQ(Ask(request),
                  Echo("GET", "/h", "{}",
                       R"({"host":"t","content-type":"text/plain","x-custom":"two","x-folded":"first second","x-empty":"",)"
                       "\"x-utf8\":\"\xC3\xA4\"}",
                       "nil"));
        EXPECT_TRUE(WaitForAccessLine("200 GET /h"));
    }

    // Every capital letter of a name is lowered, Z included; the other characters a name may
    // hold, those just above Z among them, stay as they are.
    TEST_F(LuaServerTest, HeaderNamesLowerEveryLetterAToZ)
    {
        UseDispatcher(EchoDispatcher);
        // The long name holds all 26 capitals, then characters that may follow them in a name;
        // only the letters change, and the one-letter name Z shows the last letter is lowered as
        // well.
        EXPECT_EQ(Ask("GET /h HTTP/1.1\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ^_`|~!#$%&'*+-.09: v\r\nZ: z\r\n\r\n"),
                  Echo("GET", "/h", "{}", R"({"abcdefghijklmnopqrstuvwxyz^_`|~!#$%&'*+-.09":"v","z":"z"})", "nil"));
        EXPECT_TRUE(WaitForAccessLine("200 GET /h"));
    }

    TEST_F(LuaServerTest, MethodAndBodyReachLuaAsReceived)
    {
        UseDispatcher(EchoDispatcher);
        // NUL and 0xFF bytes pass through unchanged; below, a chunked body is joined into "abcde",
        // an empty body with Content-Length 0 reaches Lua as nil, and an unknown method like BREW
        // is passed on.
        const std::string binary("a\0b\xff", 4);
        EXPECT_EQ(Ask("POST /b HTTP/1.1\r\nContent-Length: 4\r\n\r\n" + binary),
                  Echo("POST", "/b", "{}", R"({"content-length":"4"})", "body:" + binary));
        EXPECT_EQ(Ask("BREW /pot HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
                  Echo("BREW", "/pot", "{}", R"({"transfer-encoding":"chunked"})", "body:abcde"));
        EXPECT_EQ(Ask("PUT /e HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
                  Echo("PUT", "/e", "{}", R"({"content-length":"0"})", "nil"));
        // HEAD is answered like any other method, body included.
        EXPECT_EQ(Ask("HEAD /h HTTP/1.1\r\n\r\n"), Echo("HEAD", "/h", "{}", "{}", "nil"));
        EXPECT_TRUE(WaitForAccessLine("200 HEAD /h"));
        // Access lines come in request order, each with the method as it was received.
        EXPECT_EQ(AccessLines(log), (std::vector<std::string>{"[LuaHttpServer] 200 POST /b (N ms)\n",
                                                              "[LuaHttpServer] 200 BREW /pot (N ms)\n",
                                                              "[LuaHttpServer] 200 PUT /e (N ms)\n",
                                                              "[LuaHttpServer] 200 HEAD /h (N ms)\n"}));
    }

    TEST_F(LuaServerTest, OneRequestPerConnectionAnsweredAsHttp11)
    {
        UseDispatcher("calls = 0 function __CppDispatchRequest(_, path) calls = calls + 1 return 200, path end");
        // An HTTP/1.0 request is answered as HTTP/1.1.
        EXPECT_EQ(Ask("GET /old HTTP/1.0\r\n\r\n"), LuaAnswer("200 OK", "application/json", "/old"));
        // Keep-alive is not honoured: the second request on the connection is never dispatched, so
        // calls ends at 2.
        EXPECT_EQ(Ask("GET /first HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /second HTTP/1.1\r\n\r\n"),
                  LuaAnswer("200 OK", "application/json", "/first"));
        EXPECT_EQ(lua.Eval("calls"), "2");
        EXPECT_TRUE(WaitForAccessLine("200 GET /first"));
    }

    TEST_F(LuaServerTest, BodyLimit)
    {
        // #body makes the answer the number of body bytes Lua received.
        UseDispatcher("calls = 0 function __CppDispatchRequest(_, _, _, _, body) calls = calls + 1 return 200, #body end");
        // A body of exactly BodyLimit bytes, 1048576, is still accepted.
        const std::string limit(LuaHttpServer::BodyLimit, 'x');
        EXPECT_EQ(Ask("POST /big HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + limit),
                  LuaAnswer("200 OK", "application/json", "1048576"));
        EXPECT_TRUE(WaitForAccessLine("200 POST /big"));

        const std::string tooLarge = LuaAnswer("413 Payload Too Large", "application/json", R"({"error":"Payload too large"})");
        // A Content-Length one byte over the limit is refused with 413 before any body is sent.
        EXPECT_EQ(Ask("POST /announced HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"), tooLarge);
        // Chunks that add up to one byte more; the rest of the message is never read.
        auto chunked = fixture::RawConnection::Connect(port);
        // Chunk size 100000 hex is 1048576 bytes, the whole limit; the one-byte chunk after it
        // goes over, and the 413 arrives before the message ends.
        chunked.Send("POST /chunked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + limit + "\r\n1\r\ny\r\n");
        EXPECT_EQ(chunked.ReadUntil(R"("})"), tooLarge);
        // Ticks give any queued request its chance to run; calls stays 1 and there is one access
        // line, so neither 413 request was queued or logged as answered.
        for (int tick = 0; tick < 3; ++tick)
        {
            RC::StandIn::RunEngineTick();
        }
        EXPECT_EQ(lua.Eval("calls"), "1");
        EXPECT_EQ(AccessLines(log).size(), 1u);
    }

    TEST_F(LuaServerTest, TwentyQueuedRequestsTakeThreeTicksInOrder)
    {
        // Workers that give up at once leave their requests queued, so twenty can wait together.
        server->SetResponseTimeout(0ms);
        // With a timeout of 0 ms each client gets 504 at once, while its request stays queued.
        for (int i = 0; i < 20; ++i)
        {
            EXPECT_EQ(fixture::Exchange(port, Get("/" + std::to_string(i))),
                      LuaAnswer("504 Gateway Timeout", "application/json", TimedOut));
        }
        UseDispatcher("seen = {} function __CppDispatchRequest(_, path) seen[#seen + 1] = path return 200 end");
        // Each tick dispatches up to eight queued requests in arrival order: twenty take ticks of
        // 8, 8 and 4, and the fourth tick adds none.
        const char* expected[] = {
            "/0 /1 /2 /3 /4 /5 /6 /7",
            "/0 /1 /2 /3 /4 /5 /6 /7 /8 /9 /10 /11 /12 /13 /14 /15",
            "/0 /1 /2 /3 /4 /5 /6 /7 /8 /9 /10 /11 /12 /13 /14 /15 /16 /17 /18 /19",
            "/0 /1 /2 /3 /4 /5 /6 /7 /8 /9 /10 /11 /12 /13 /14 /15 /16 /17 /18 /19",
        };
        for (const char* seen : expected)
        {
            RC::StandIn::RunEngineTick();
            EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), seen);
        }
        // Each of the twenty has one access line with the status its client got, 504, also though
        // Lua ran later.
        EXPECT_EQ(AccessLines(log).size(), 20u);
        EXPECT_EQ(AccessLines(log).back(), "[LuaHttpServer] 504 GET /19 (N ms)\n");
    }

    TEST_F(LuaServerTest, LuaErrorTextThatIsNoUtf8EndsNeitherTheLineNorTheBatch)
    {
        server->SetResponseTimeout(0ms);
        for (const char* target : {"/bad", "/good"})
        {
            EXPECT_EQ(fixture::Exchange(port, Get(target)), LuaAnswer("504 Gateway Timeout", "application/json", TimedOut));
        }
        UseDispatcher(R"(seen = {} function __CppDispatchRequest(_, path)
            seen[#seen + 1] = path
            if path == '/bad' then error('caf\xC3\xA9 \xff\xfe end', 0) end
            return 200
        end)");
        RC::StandIn::RunEngineTick();
        EXPECT_EQ(lua.Eval("table.concat(seen, ' ')"), "/bad /good");
        EXPECT_EQ(log.StartingWith(STR("[LuaHttpServer] Lua error: ")),
                  (std::vector<LogLine>{{4, STR("[LuaHttpServer] Lua error: caf\u00e9 \\xFF\\xFE end\n")}}));
    }

    // A script that passes request text on in its error still gives one line: each control
    // character is written as the \\xHH of its bytes, as the bytes that are no UTF-8 are.
    TEST_F(LuaServerTest, LuaErrorTextCannotForgeALogLine)
    {
        UseDispatcher("function __CppDispatchRequest(_, path) error('refused ' .. path, 0) end");
        // The path decodes to CR, LF, ESC, tab, the pair C2 9B and NUL; the error line writes each
        // as \xHH of its bytes and keeps the printable text between them.
        EXPECT_EQ(Ask(Get("/a%0D%0A%5B3%5D%20%5BHost%5D%20forged%1B%5B31m%09%C2%9B%00")),
                  LuaAnswer("500 Internal Server Error", "application/json", R"({"error":"Internal server error"})"));
        EXPECT_EQ(log.StartingWith(STR("[LuaHttpServer] Lua error: ")),
                  (std::vector<LogLine>{
                      {4, STR("[LuaHttpServer] Lua error: refused /a\\x0D\\x0A[3] [Host] forged\\x1B[31m\\x09\\xC2\\x9B\\x00\n")}}));
    }

    TEST_F(LuaServerTest, FullQueueAnswers503UntilTheDispatchRuns)
    {
        server->SetResponseTimeout(0ms);
        const std::string timedOut = LuaAnswer("504 Gateway Timeout", "application/json", TimedOut);
        // Fills the queue with MaxPending requests that time out at once and stay queued.
        for (size_t i = 0; i < LuaHttpServer::MaxPending; ++i)
        {
            ASSERT_EQ(fixture::Exchange(port, Get("/" + std::to_string(i))), timedOut);
        }
        EXPECT_EQ(fixture::Exchange(port, Get("/refused")),
                  LuaAnswer("503 Service Unavailable", "application/json", R"({"error":"Server busy"})"));

        UseDispatcher("count = 0 function __CppDispatchRequest(_, path) count = count + 1 last = path return 200 end");
        // One tick dispatches eight, freeing room, so /after is queued again.
        RC::StandIn::RunEngineTick();
        EXPECT_EQ(fixture::Exchange(port, Get("/after")), timedOut);
        for (int tick = 0; tick < 8; ++tick)
        {
            RC::StandIn::RunEngineTick();
        }
        // 65 is the MaxPending queued requests plus /after, so it holds for a MaxPending of 64;
        // nine ticks of up to eight leave room for 72.
        EXPECT_EQ(lua.Eval("count"), "65");
        EXPECT_EQ(lua.Eval("last"), "/after");
        EXPECT_TRUE(WaitForAccessLine("504 GET /after"));
        EXPECT_TRUE(log.StartingWith(STR("[LuaHttpServer] 503 ")).empty());
    }

    TEST_F(LuaServerTest, NoAnswerWithinThirtySecondsIs504)
    {
        auto connection = fixture::RawConnection::Connect(port);
        connection.Send(Get("/slow"));
        // No dispatcher is set, so the client waits out the default response timeout and gets 504.
        EXPECT_EQ(connection.ReadAll(40s), LuaAnswer("504 Gateway Timeout", "application/json", TimedOut));
        ASSERT_TRUE(WaitForAccessLine("504 GET /slow"));
        const auto line = WideToUtf8(log.StartingWith(STR("[LuaHttpServer] 504 GET /slow (")).front().Text);
        // Reads the milliseconds after '(': "504 GET /slow (30012 ms)" gives 30012, which must lie
        // in [30000, 32000).
        const int64_t elapsed = std::stoll(line.substr(line.find('(') + 1));
        EXPECT_GE(elapsed, 30000);
        EXPECT_LT(elapsed, 32000);
    }

    TEST_F(LuaServerTest, ConnectionErrorsAreLoggedWithoutAnAnswer)
    {
        auto silent = fixture::RawConnection::Connect(port);
        // A client that closes without sending gets no bytes, and the server logs "end of stream"
        // rather than an access line.
        silent.ShutdownWrite();
        EXPECT_EQ(silent.ReadAll(), "");
        EXPECT_TRUE(log.WaitFor(STR("[LuaHttpServer] Connection error: end of stream\n")));

        auto oversized = fixture::RawConnection::Connect(port);
        // RequestHeaderLimit bytes in one value alone push the header over the limit; the server
        // closes without an answer.
        oversized.Send("GET / HTTP/1.1\r\nX-Big: " + std::string(RequestHeaderLimit, 'h') + "\r\n\r\n");
        EXPECT_TRUE(oversized.WaitForClose());
        EXPECT_TRUE(log.WaitFor(STR("[LuaHttpServer] Connection error: header limit exceeded\n")));

        const auto lines = log.StartingWith(STR("[LuaHttpServer] Connection error: "));
        ASSERT_EQ(lines.size(), 2u);
        // Connection errors are logged at level 3, and neither case writes an access line.
        EXPECT_EQ(lines[0].Level, 3);
        EXPECT_TRUE(AccessLines(log).empty());
    }

    size_t CountOf(const std::vector<LogLine>& lines, const LogLine& line)
    {
        // Counts exact matches, with level and text both compared.
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Request line and header fields, each with its CR LF, may take 8,192 bytes; the empty line
    // after them is not counted. The limit holds however the bytes are cut into reads.
    TEST_F(LuaServerTest, HeaderLimitIsExactHoweverTheBytesArrive)
    {
        UseDispatcher("function __CppDispatchRequest() return 200, 'read' end");
        const std::string answer = LuaAnswer("200 OK", "application/json", "read");
        const LogLine exceeded{3, STR("[LuaHttpServer] Connection error: header limit exceeded\n")};
        size_t refused = 0;
        // One field, 190 or 750 fields, or a request line of about 8000 bytes, so the limit falls
        // inside the line, inside a field or between fields.
        const std::pair<std::string, size_t> shapes[] = {
            {"GET /h HTTP/1.1", 1},
            {"GET /h HTTP/1.1", 190},
            {"GET /h HTTP/1.1", 750},
            {"GET /" + std::string(8000, 't') + " HTTP/1.1", 1},
        };
        for (const auto& [requestLine, fields] : shapes)
        {
            for (const auto arrival :
                 {fixture::Arrival::Whole, fixture::Arrival::LinePerSend, fixture::Arrival::SmallPieces})
            {
                // Each shape and each way of cutting the bytes into sends must answer at 8192
                // bytes and get nothing at 8193.
                for (const size_t bytes : {size_t{8192}, size_t{8193}})
                {
                    SCOPED_TRACE(std::to_string(fields) + " fields, line of " + std::to_string(requestLine.size()) +
                                 " bytes, " + fixture::ArrivalName(arrival) + ", " + std::to_string(bytes) + " bytes");
                    const auto request = fixture::RequestOfHeaderSize(requestLine, bytes, fields);
                    const auto received = fixture::WhileTicking([&] {
                        auto connection = fixture::RawConnection::Connect(port);
                        for (const auto piece : fixture::SplitForArrival(request, arrival))
                        {
                            connection.Send(piece);
                        }
                        return connection.ReadAll();
                    });
                    EXPECT_EQ(received, bytes == 8192 ? answer : "");
                    // refused counts the 8193-byte cases so far; after each case the log must hold
                    // exactly that many "header limit exceeded" lines.
                    refused += bytes == 8192 ? 0 : 1;
                    // The server writes the line before it closes the connection.
                    EXPECT_EQ(CountOf(log.Lines(), exceeded), refused);
                }
            }
        }
    }

    // Connections that send nothing hold the eight workers only until the request deadline.
    TEST_F(LuaServerTest, IdleConnectionsHoldTheWorkersOnlyUntilTheDeadline)
    {
        constexpr auto Deadline = 1s;
        constexpr auto Margin = 4s;
        // A deadline of 1 s, and a margin of 4 s for the waits that depend on it.
        server->SetRequestDeadline(Deadline);
        UseDispatcher("function __CppDispatchRequest() return 200, 'up' end");
        std::vector<fixture::RawConnection> idle;
        // One idle connection per worker, so every worker is held by a client that sends nothing.
        for (size_t i = 0; i < LuaHttpServer::WorkerCount; ++i)
        {
            idle.push_back(fixture::RawConnection::Connect(port));
        }
        // The request is still answered within deadline plus margin, once the deadline has ended
        // the idle connections.
        EXPECT_EQ(Ask(Get("/up"), Deadline + Margin), LuaAnswer("200 OK", "application/json", "up"));
        for (auto& connection : idle)
        {
            EXPECT_EQ(connection.ReadAll(Margin), "");
        }
        const LogLine timedOut{3, STR("[LuaHttpServer] Connection error: The socket was closed due to a timeout\n")};
        // Each idle connection logs one timeout, so the count reaches WorkerCount.
        EXPECT_TRUE(log.WaitUntil([&](const auto& lines) { return CountOf(lines, timedOut) == LuaHttpServer::WorkerCount; }));
        EXPECT_TRUE(WaitForAccessLine("200 GET /up"));
    }

    // The 413 goes out while the client is still sending its body; the client must be able to
    // read all of it, not lose it to a reset because the server closed with the body unread.
    TEST_F(LuaServerTest, TooLargeIsReadByAClientThatIsStillSending)
    {
        const std::string tooLarge = LuaAnswer("413 Payload Too Large", "application/json", R"({"error":"Payload too large"})");
        const std::string chunk(LuaHttpServer::BodyLimit, 'x');
        // The announced case gives a Content-Length of 10485760, ten times the limit, and sends
        // 256 KiB. The chunked case sends one chunk of 100000 hex, the whole limit, then one of
        // 40000 hex, 262144 bytes, which goes over.
        const std::pair<const char*, std::string> cases[] = {
            {"announced", "POST /up HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n" + std::string(256 * 1024, 'x')},
            {"chunked", "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + chunk +
                            "\r\n40000\r\n" + std::string(256 * 1024, 'y') + "\r\n"},
        };
        for (const auto& [name, upload] : cases)
        {
            SCOPED_TRACE(name);
            auto connection = fixture::RawConnection::Connect(port);
            // Sending from its own thread lets this thread read the 413 while the upload is still
            // in flight.
            std::thread sender([&connection, &upload] {
                try
                {
                    connection.Send(upload);
                    connection.ShutdownWrite();
                }
                catch (const std::system_error&)
                {
                    // Reset by the server; the reader below fails.
                }
            });
            std::string received;
            EXPECT_NO_THROW(received = connection.ReadAll());
            sender.join();
            // In both cases the client must read the whole 413 answer.
            EXPECT_EQ(received, tooLarge);
        }
    }

    // An answer to a client that takes no byte of it ends after the stall limit, with a connection
    // error and no access line; a client that reads slowly but steadily gets all of it.
    TEST_F(LuaServerTest, AnAnswerEndsWhenItsClientTakesNoByteForTheStallLimit)
    {
        server->SetSendStallLimit(1s);
        // A 16 MiB body cannot all sit in the socket buffers, so the server has to wait on the
        // client's reads.
        UseDispatcher("function __CppDispatchRequest() return 200, string.rep('x', 16 * 1024 * 1024), 'text/plain' end");
        constexpr const char16_t* TimedOutLine = u"[LuaHttpServer] Connection error: The socket was closed due to a timeout\n";
        auto stalled = fixture::RawConnection::Connect(port);
        // A shrunk receive buffer and no reads stall the send past the 1 s limit, and the server
        // ends the connection with a timeout line.
        stalled.ShrinkReceiveBuffer();
        stalled.Send(Get("/stalled"));
        EXPECT_TRUE(fixture::WhileTicking([&] { return log.WaitFor(TimedOutLine, 20s) ? "ended" : "held"; }) == "ended");

        const std::string expected = LuaAnswer("200 OK", "text/plain", std::string(16 * 1024 * 1024, 'x'));
        const auto answer = fixture::WhileTicking([&] {
            auto slow = fixture::RawConnection::Connect(port);
            slow.Send(Get("/slow"));
            std::string read;
            while (read.size() < expected.size())
            {
                // About 12 MB/s: the whole takes longer than the stall limit, but no send waits that long.
                read += slow.ReadExactly(std::min<size_t>(256 * 1024, expected.size() - read.size()), 20s);
                std::this_thread::sleep_for(20ms);
            }
            // After the body is read, ReadAll takes whatever bytes are left until the server
            // closes.
            return read + slow.ReadAll();
        });
        EXPECT_TRUE(answer == expected) << answer.size() << " bytes instead of " << expected.size();
        EXPECT_TRUE(WaitForAccessLine("200 GET /slow"));
        // Only /slow has an access line; the stalled answer logged a connection error instead.
        EXPECT_EQ(AccessLines(log), std::vector<std::string>{"[LuaHttpServer] 200 GET /slow (N ms)\n"});
    }

    // An accept that finds no free descriptor is tried again, and the connection that waited is
    // served once descriptors are free again.
    TEST_F(LuaServerTest, AnAcceptWithoutDescriptorsIsRetriedUntilTheyAreFree)
    {
        UseDispatcher("function __CppDispatchRequest(_, path) return 200, path end");
        ASSERT_EQ(Ask(Get("/before")), LuaAnswer("200 OK", "application/json", "/before"));
        // Uses up descriptors so the next accept fails with "Too many open files", logged at level
        // 4 with the acceptor's prefix.
        fixture::DescriptorExhaustion exhausted(1);
        auto waiting = fixture::RawConnection::Connect(port);
        const auto isFailure = [](const LogLine& line) {
            return line.Level == 4 &&
                   WideToUtf8(line.Text).starts_with("[LuaHttpServer] Acceptor error: accept: Too many open files");
        };
        ASSERT_TRUE(log.WaitUntil([&](const auto& lines) { return std::any_of(lines.begin(), lines.end(), isFailure); }));
        // Once released, the connection that waited is accepted and served, and later connections
        // are too.
        exhausted.Release();
        waiting.Send(Get("/waited"));
        EXPECT_EQ(fixture::WhileTicking([&] { return waiting.ReadAll(); }),
                  LuaAnswer("200 OK", "application/json", "/waited"));
        EXPECT_EQ(Ask(Get("/after")), LuaAnswer("200 OK", "application/json", "/after"));
    }

    TEST(LuaServerErrors, DisconnectionsAreTheFourErrorsNotLogged)
    {
        namespace asio_error = boost::asio::error;
        // not_connected in both its generic and asio forms, connection_reset, broken_pipe and
        // connection_aborted count as client disconnects; end of stream, eof and header limit do
        // not, and ConnectionErrorsAreLoggedWithoutAnAnswer shows such errors being logged.
        EXPECT_TRUE(IsClientDisconnect(make_error_code(boost::system::errc::not_connected)));
        EXPECT_TRUE(IsClientDisconnect(asio_error::not_connected));
        EXPECT_TRUE(IsClientDisconnect(asio_error::connection_reset));
        EXPECT_TRUE(IsClientDisconnect(asio_error::broken_pipe));
        EXPECT_TRUE(IsClientDisconnect(asio_error::connection_aborted));
        EXPECT_FALSE(IsClientDisconnect(boost::beast::http::error::end_of_stream));
        EXPECT_FALSE(IsClientDisconnect(asio_error::eof));
        EXPECT_FALSE(IsClientDisconnect(boost::beast::http::error::header_limit));
    }

    TEST_F(LuaServerTest, StartsOnceOnItsFirstPort)
    {
        // The fixture's server is the same instance that Instance returns.
        EXPECT_EQ(LuaHttpServer::Instance(), server);
        const uint16_t other = fixture::PickFreePort();
        // A second Start with another port changes nothing: the first port still answers, the
        // other refuses connections, and one Listening line is logged.
        server->Start(other);
        UseDispatcher("function __CppDispatchRequest() return 200, 'up' end");
        EXPECT_EQ(Ask(Get("/")), LuaAnswer("200 OK", "application/json", "up"));
        EXPECT_THROW(fixture::RawConnection::Connect(other, 0ms), std::system_error);
        EXPECT_EQ(log.StartingWith(STR("[LuaHttpServer] Listening")),
                  (std::vector<LogLine>{{2, STR("[LuaHttpServer] Listening on port ") + Utf8ToWide(std::to_string(port)) +
                                                STR("\n")}}));
        EXPECT_TRUE(WaitForAccessLine("200 GET /"));
    }

    TEST(LuaServerStart, PortBeyond16BitsBindsItsLow16Bits)
    {
        RC::StandIn::LogCapture log;
        const uint16_t port = fixture::PickFreePort();
        // given is port + 196608, whose low 16 bits are port; the log shows the whole given number
        // while the socket listens on port.
        const int32_t given = port + 65536 * 3;
        LuaHttpServer::Instance()->Start(given);
        EXPECT_TRUE(log.Contains(STR("[LuaHttpServer] Listening on port ") + Utf8ToWide(std::to_string(given)) + STR("\n")));
        // Without a dispatcher the answer would take 30 s; a closed connection shows the port listens.
        auto connection = fixture::RawConnection::Connect(port);
        connection.ShutdownWrite();
        EXPECT_EQ(connection.ReadAll(), "");
        EXPECT_TRUE(log.WaitFor(STR("[LuaHttpServer] Connection error: end of stream\n")));
    }

    TEST(LuaServerStart, PortInUseEndsTheAcceptThread)
    {
        RC::StandIn::LogCapture log;
        boost::asio::io_context context;
        // Binding port 0 lets the system pick a free port, which this acceptor then keeps busy.
        boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::address_v4::any(), 0});
        const uint16_t port = holder.local_endpoint().port();
        LuaHttpServer::Instance()->Start(port);
        // Start logs Listening first and then the bind failure at level 4, with the system's
        // "Address already in use" text.
        ASSERT_TRUE(log.WaitUntil([](const auto& lines) { return lines.size() >= 2; }));
        const auto lines = log.Lines();
        EXPECT_EQ(lines[0], (LogLine{2, STR("[LuaHttpServer] Listening on port ") + Utf8ToWide(std::to_string(port)) + STR("\n")}));
        EXPECT_EQ(lines[1].Level, 4);
        const std::string error = WideToUtf8(lines[1].Text);
        EXPECT_TRUE(error.starts_with("[LuaHttpServer] Acceptor error: ")) << error;
        EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    }
} // namespace
