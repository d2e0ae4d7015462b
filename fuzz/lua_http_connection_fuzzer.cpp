// One connection's bytes to the Lua HTTP server, which runs as the mod starts it (its own
// accept thread and workers) on a free loopback port, with a dispatcher whose answer the
// request chooses. This thread plays the game thread: it ticks the engine while it waits.
// Whatever comes back must be one whole HTTP/1.1 response with Content-Type, Server,
// Connection and (but for 1xx, 204 and 304) Content-Length, in that order; a request that
// cannot be read, and an answer that cannot be written, may go unanswered. No answer and no
// close within the time-out is a hang.

#include "lua/LuaHttpServer.hpp"
#include "support/FuzzCheck.hpp"
#include "support/LoopbackExchange.hpp"

#include <RC/StandIn/Engine.hpp>

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    // The path's first segment is the status, handed back as the text it is (a number or
    // not); a body "type|text" answers text with that content type, any other body is echoed,
    // and a request without one gets its parts back. "/error" raises the body as an error.
    constexpr const char* Dispatcher = R"lua(
        function __CppDispatchRequest(method, path, query, headers, body)
            local status = path:match("^/([^/]*)")
            if status == "error" then
                error(body)
            end
            if body then
                local contentType, text = body:match("^([^|]*)|(.*)$")
                if contentType then
                    return status, text, contentType
                end
                return status, body
            end
            return status, method .. " " .. path .. " " .. query .. " " .. headers
        end
    )lua";

    // A worker that waits longer than this answers 504, so that no input waits for 30 s.
    constexpr std::chrono::milliseconds ResponseTimeout{2000};

    uint16_t ServerPort()
    {
        static const uint16_t port = [] {
            lua_State* const state = luaL_newstate();
            luaL_openlibs(state);
            FUZZ_CHECK(luaL_dostring(state, Dispatcher) == LUA_OK, "the dispatcher does not load: %s",
                       lua_tostring(state, -1));
            const uint16_t chosen = fuzzing::PickFreePort();
            auto* server = LuaHttpServer::Instance();
            server->SetResponseTimeout(ResponseTimeout);
            server->Start(chosen);
            server->SetLuaState(state);
            server->RegisterEngineTickHook();
            std::string answer;
            fuzzing::ExchangeOptions options;
            options.WhileWaiting = [] { RC::StandIn::RunEngineTick(); };
            const auto end = fuzzing::ExchangeOnceListening(chosen, "GET /200 HTTP/1.1\r\n\r\n", answer, options);
            FUZZ_CHECK(answer.starts_with("HTTP/1.1 200 OK\r\n") &&
                           answer.find("\r\nServer: CindervaleMods LuaHTTP/1.0\r\n") != std::string::npos,
                       "port %u does not answer as the Lua HTTP server (%s): %s", chosen, fuzzing::Describe(end),
                       answer.c_str());
            return chosen;
        }();
        return port;
    }

    bool HasNoContentLength(unsigned status) { return (status >= 100 && status <= 199) || status == 204 || status == 304; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint16_t port = ServerPort();
    std::string answer;
    fuzzing::ExchangeOptions options;
    // Longer than the response time-out, so that a 504 comes before the client gives up.
    options.Timeout = 2 * ResponseTimeout + std::chrono::milliseconds(1000);
    options.WhileWaiting = [] { RC::StandIn::RunEngineTick(); };
    const auto end = fuzzing::Exchange(port, std::string_view(reinterpret_cast<const char*>(data), size), answer, options);
    FUZZ_CHECK(end != fuzzing::ExchangeEnd::Refused, "the Lua HTTP server no longer accepts connections");
    FUZZ_CHECK(end != fuzzing::ExchangeEnd::TimedOut, "no answer and no close within %lld ms; %zu bytes so far",
               static_cast<long long>(options.Timeout.count()), answer.size());
    if (end == fuzzing::ExchangeEnd::Closed && !answer.empty())
    {
        std::string problem;
        const auto response = fuzzing::ParseWholeResponse(answer, problem);
        FUZZ_CHECK(response, "the answer is not one whole HTTP response (%s):\n%s", problem.c_str(), answer.c_str());
        FUZZ_CHECK(response->version() == 11, "the answer's version is %u", response->version());
        std::vector<std::string> expected = {"Content-Type", "Server", "Connection"};
        if (!HasNoContentLength(response->result_int()))
        {
            expected.emplace_back("Content-Length");
        }
        FUZZ_CHECK(fuzzing::FieldNames(*response) == expected, "the answer's header fields are not %s:\n%s",
                   HasNoContentLength(response->result_int()) ? "the three" : "the four", answer.c_str());
        FUZZ_CHECK((*response)["Server"] == "CindervaleMods LuaHTTP/1.0" && (*response)["Connection"] == "close",
                   "the answer's Server or Connection field is not the server's:\n%s", answer.c_str());
    }
    return 0;
}
