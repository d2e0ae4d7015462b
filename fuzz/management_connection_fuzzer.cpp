// One connection's bytes to the management server, which runs as the mod starts it (its own
// accept thread and workers) on a free loopback port. Whatever it answers must be one whole
// HTTP/1.1 response with exactly Content-Type, Content-Length and "Connection: close", or the
// event stream's header; a request that cannot be read may go unanswered. No answer and no
// close within the time-out is a hang.

#include "hooks/EventQueue.hpp"
#include "support/FuzzCheck.hpp"
#include "support/LoopbackExchange.hpp"
#include "webserver/Webserver.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
    constexpr std::string_view StreamHeader =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nX-Accel-Buffering: no\r\n\r\n";

    void PushEvent(std::string_view note)
    {
        EventQueue::Instance().Push({{"hook", "ServerTeleportCharacter"},
                                     {"timestamp", 1767225600},
                                     {"data", {{"CharacterGuid", "0000000100000002000000030000000A"}, {"Note", note}}}});
    }

    uint16_t ServerPort()
    {
        static const uint16_t port = [] {
            const uint16_t chosen = fuzzing::PickFreePort();
            setenv("MOD_MANAGEMENT_PORT", std::to_string(chosen).c_str(), 1);
            // A few events, so that "/events" and the stream's replay have something to say.
            PushEvent("first");
            PushEvent("line\nbreak, \"quotes\", \xC3\xA9");
            PushEvent("");
            StartWebserver();
            std::string answer;
            const auto end = fuzzing::ExchangeOnceListening(chosen, "GET /status HTTP/1.1\r\n\r\n", answer, {});
            FUZZ_CHECK(answer.ends_with(R"({"message":"mods management server is running"})"),
                       "port %u does not answer as the management server (%s): %s", chosen, fuzzing::Describe(end),
                       answer.c_str());
            return chosen;
        }();
        return port;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint16_t port = ServerPort();
    std::string answer;
    fuzzing::ExchangeOptions options;
    // The stream never ends from the server's side: its header is enough.
    options.Enough = [](std::string_view bytes) { return bytes.starts_with(StreamHeader); };
    const auto end = fuzzing::Exchange(port, std::string_view(reinterpret_cast<const char*>(data), size), answer, options);
    FUZZ_CHECK(end != fuzzing::ExchangeEnd::Refused, "the management server no longer accepts connections");
    FUZZ_CHECK(end != fuzzing::ExchangeEnd::TimedOut, "no answer and no close within %lld ms; %zu bytes so far",
               static_cast<long long>(options.Timeout.count()), answer.size());
    if (end == fuzzing::ExchangeEnd::Enough)
    {
        // The client has reset its stream; the stream notices at its next write, which a new
        // event brings at once unless it resumes beyond every event (then at its heartbeat).
        PushEvent("wakes the streams");
        return 0;
    }
    if (end == fuzzing::ExchangeEnd::Closed && !answer.empty())
    {
        std::string problem;
        const auto response = fuzzing::ParseWholeResponse(answer, problem);
        FUZZ_CHECK(response, "the answer is not one whole HTTP response (%s):\n%s", problem.c_str(), answer.c_str());
        FUZZ_CHECK(response->version() == 11, "the answer's version is %u", response->version());
        const auto names = fuzzing::FieldNames(*response);
        FUZZ_CHECK((names == std::vector<std::string>{"Content-Type", "Content-Length", "Connection"}),
                   "the answer's header is not Content-Type, Content-Length and Connection:\n%s", answer.c_str());
        FUZZ_CHECK(response->at(boost::beast::http::field::connection) == "close",
                   "the answer's Connection is not close:\n%s", answer.c_str());
    }
    return 0;
}
