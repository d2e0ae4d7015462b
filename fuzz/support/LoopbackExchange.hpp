#pragma once

// The client side of the connection fuzzers: one connection's bytes to a server on
// 127.0.0.1, and whatever comes back, within a bounded time.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing
{
    // A port that was free a moment ago: bound on 127.0.0.1 with port 0, read back, closed.
    uint16_t PickFreePort();

    enum class ExchangeEnd
    {
        Refused,  // nothing listens on the port
        Closed,   // the server closed the connection
        Reset,    // the server reset it
        Enough,   // the caller's test said the answer so far is enough
        TimedOut, // neither within the time-out
    };
    const char* Describe(ExchangeEnd end);

    struct ExchangeOptions
    {
        std::chrono::milliseconds Timeout{5000};
        // Asked after every read; true stops reading.
        std::function<bool(std::string_view answer)> Enough;
        // Called again and again while the answer is awaited (a game thread's tick); without it
        // the wait blocks.
        std::function<void()> WhileWaiting;
    };

    // Connects, sends the bytes (a server may close before it has taken them all), ends the
    // sending direction and reads into `answer` until the connection ends, is enough, or the
    // time-out passes. A connection that the server has not ended is reset.
    ExchangeEnd Exchange(uint16_t port, std::string_view request, std::string& answer, const ExchangeOptions& options);

    // Exchanges the request until the server listens (refused connections are retried) or the
    // time-out passes.
    ExchangeEnd ExchangeOnceListening(uint16_t port, std::string_view request, std::string& answer,
                                      const ExchangeOptions& options);

    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // The one complete HTTP response that the bytes hold, with nothing after it; otherwise
    // nothing, and `problem` says what is wrong.
    std::optional<Response> ParseWholeResponse(std::string_view bytes, std::string& problem);

    // The names of the response's header fields, in order.
    std::vector<std::string> FieldNames(const Response& response);
} // namespace fuzzing
