// What a worker does with one connection: read one request, answer it or hand it to the
// event stream, close.

#include "webserver/Webserver.hpp"

#include "util/ClientDisconnect.hpp"
#include "util/ClientLogText.hpp"
#include "util/ConnectionDraining.hpp"
#include "util/RequestReader.hpp"
#include "util/SocketWrite.hpp"
#include "util/TextConversion.hpp"

#include <RC/Output.hpp>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <exception>
#include <string_view>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{
    bool IsEventStreamRequest(const HttpRequest& request)
    {
        return request.method() == http::verb::get && request.target() == "/events/stream";
    }

    // Content-Type is set; Content-Length follows it, then "Connection: close", which tells an
    // HTTP/1.1 client not to send another request on a connection that closes after this answer.
    // Throws when the write fails, also when the client takes no byte for the stall limit.
    void WriteAnswer(tcp::socket& socket, HttpResponse& response, std::chrono::milliseconds stallLimit)
    {
        response.prepare_payload();
        response.set(http::field::connection, "close");
        StallLimitedStream stream(socket, stallLimit);
        http::write(stream, response);
    }
} // namespace

void Webserver::HandleConnection(tcp::socket socket, std::chrono::steady_clock::time_point accepted)
{
    try
    {
        try
        {
            // Holds what the reads bring in beyond the request; both go when the connection ends.
            boost::beast::flat_buffer buffer;
            RequestParser parser;
            const auto deadline = accepted + std::chrono::milliseconds(requestDeadlineMs.load());
            if (const auto error = ReadRequest(socket, buffer, parser, deadline))
            {
                throw boost::system::system_error(error);
            }
            HttpRequest request = parser.release();
            const std::chrono::milliseconds stallLimit(sendStallLimitMs.load());
            // What the client sent beyond the request stays unread; closing over it would be a reset.
            const auto answer = [&](HttpResponse& response) {
                WriteAnswer(socket, response, stallLimit);
                LingerAfterAnswer(socket, buffer.size());
            };
            // Client text: its control characters are written percent-encoded, so that a target
            // cannot split the line or reach the console as an escape.
            const auto target = ClientTextToWide(std::string_view(request.target()));
            const auto method = ClientTextToWide(std::string_view(request.method_string()));
            RC::Output::send(2, STR("[{}] Processing {} request {}\n"), name, method, target);

            if (!IsEventStreamRequest(request))
            {
                HttpResponse response{http::status::ok, 11};
                response.body() = DispatchRoute(request, response);
                response.set(http::field::content_type, "application/json");
                answer(response);
            }
            else if (AdmitEventStream())
            {
                try
                {
                    HandleEventStream(socket, request);
                }
                catch (...)
                {
                    // A stream ends when its client goes; how it ended is of no further interest.
                }
                activeSseConnections.fetch_sub(1);
            }
            else
            {
                RC::Output::send(3, STR("[{}] SSE connection rejected: {} active (max {})\n"), name,
                                 activeSseConnections.load(), MaxSseConnections);
                HttpResponse response{http::status::service_unavailable, 11};
                response.set(http::field::content_type, "text/plain");
                response.body() = "Too many SSE connections";
                answer(response);
            }
        }
        catch (const boost::system::system_error& failure)
        {
            if (!IsClientDisconnect(failure.code()))
            {
                RC::Output::send(3, STR("[{}] Connection error: {}\n"), name, Utf8ToWide(failure.code().message()));
            }
        }
        catch (const std::exception& failure)
        {
            RC::Output::send(4, STR("[{}] Connection handler error: {}\n"), name, Utf8ToWide(failure.what()));
        }
    }
    catch (...)
    {
        // A failure while reporting one goes with the connection: nothing may leave a worker.
    }
    boost::system::error_code ignored;
    socket.close(ignored);
}

bool Webserver::AdmitEventStream()
{
    // Test and increment in one step, so that streams arriving together never pass the limit.
    int32_t open = activeSseConnections.load();
    while (open < MaxSseConnections)
    {
        if (activeSseConnections.compare_exchange_weak(open, open + 1))
        {
            return true;
        }
    }
    return false;
}

std::string Webserver::DispatchRoute(HttpRequest request, HttpResponse& response)
{
    int32_t status = 200;
    // Built in place, so that a route's answer keeps the memory it was built in.
    const boost::json::object body = [&]() -> boost::json::object {
        for (const auto& entry : routes)
        {
            const std::shared_ptr<Route> route = entry;
            if (route->Matches(request))
            {
                return route->Handle(request, status);
            }
        }
        if (request.target() == "/status")
        {
            return {{"message", "mods management server is running"}};
        }
        status = 404;
        return {{"error", fmt::format("Route not found: {} {}", std::string_view(request.method_string()),
                                      std::string_view(request.target()))}};
    }();
    response.result(static_cast<unsigned>(status));
    return boost::json::serialize(body);
}
