// What a worker does with one connection: read one request, queue it for the game thread,
// wait for Lua's answer and write it, or refuse with one of the fixed answers.

#include "lua/LogText.hpp"
#include "lua/LuaHttpServer.hpp"

#include "util/ClientDisconnect.hpp"
#include "util/ClientLogText.hpp"
#include "util/ConnectionDraining.hpp"
#include "util/RequestReader.hpp"
#include "util/SocketWrite.hpp"

#include <RC/Output.hpp>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <stdexcept>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{
    using Request = http::request<http::string_body>;

    constexpr std::string_view JsonType = "application/json";
    constexpr std::string_view PayloadTooLarge = R"({"error":"Payload too large"})";
    constexpr std::string_view ServerBusy = R"({"error":"Server busy"})";
    constexpr std::string_view GatewayTimeout = R"({"error":"Gateway timeout"})";

    void LogConnectionError(const boost::system::error_code& error)
    {
        if (!IsClientDisconnect(error))
        {
            LogFailure(3, STR("[LuaHttpServer] Connection error: {}\n"), error.message());
        }
    }

    std::string LowerAscii(std::string_view text)
    {
        std::string lowered(text);
        for (char& c : lowered)
        {
            if (c >= 'A' && c <= 'Z')
            {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lowered;
    }

    PendingRequest BuildPendingRequest(uint64_t id, Request& request)
    {
        PendingRequest pending;
        pending.id = id;
        pending.method = std::string(request.method_string());
        const std::string_view target = request.target();
        // A target in origin form is read as one, so that "//a/b" is a path and not an authority.
        const auto url = target.starts_with('/') ? boost::urls::parse_origin_form(target)
                                                 : boost::urls::parse_uri_reference(target);
        if (url)
        {
            // The path keeps "+"; query names and values read it as a space.
            pending.path = url->path();
            for (const auto& param : url->params())
            {
                pending.query.insert_or_assign(param.key, param.value);
            }
        }
        else
        {
            pending.path = std::string(target);
        }
        for (const auto& field : request)
        {
            pending.headers.insert_or_assign(LowerAscii(field.name_string()), field.value());
        }
        pending.body = std::move(request.body());
        return pending;
    }

    // A field value holds no control character but the tab: CR or LF would split the header
    // block, and the others make clients refuse the whole answer.
    bool IsFieldValue(std::string_view value)
    {
        return std::none_of(value.begin(), value.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0x7F;
        });
    }

    // Writes one answer in full, unless the client takes no byte for the stall limit. Refuses
    // what cannot be written as a valid response: a status outside 100 to 999, a content type
    // that is no valid field value, and a body on a status that must not have one (1xx, 204, 304).
    boost::system::error_code WriteAnswer(tcp::socket& socket, std::chrono::milliseconds stallLimit, int32_t status,
                                          std::string_view contentType, std::string body)
    {
        if (status < 100 || status > 999)
        {
            throw std::invalid_argument("invalid status-code");
        }
        if (!IsFieldValue(contentType))
        {
            throw std::invalid_argument("invalid Content-Type value");
        }
        const bool bodiless = (status >= 100 && status <= 199) || status == 204 || status == 304;
        // The library checks only 204 and 304 (its test for the 1xx class never matches).
        if (bodiless && !body.empty())
        {
            throw std::invalid_argument("invalid response body");
        }
        http::response<http::string_body> response;
        response.version(11);
        response.result(static_cast<unsigned>(status));
        response.set(http::field::content_type, contentType);
        response.set(http::field::server, "CindervaleMods LuaHTTP/1.0");
        response.set(http::field::connection, "close");
        response.body() = std::move(body);
        response.prepare_payload();
        if (bodiless)
        {
            response.erase(http::field::content_length);
        }
        boost::system::error_code error;
        StallLimitedStream stream(socket, stallLimit);
        http::write(stream, response, error);
        return error;
    }
} // namespace

bool LuaHttpServer::Enqueue(PendingRequest request)
{
    std::lock_guard lock(mutex);
    if (pending.size() >= MaxPending)
    {
        return false;
    }
    pending.push_back(std::move(request));
    return true;
}

std::optional<LuaResponse> LuaHttpServer::AwaitResponse(uint64_t id)
{
    const auto timeout = std::chrono::milliseconds(responseTimeoutMs.load());
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!cv.wait_until(lock, deadline, [&] { return responses.contains(id); }))
    {
        // The request stays queued and will still be dispatched; its answer has no taker.
        abandoned.insert(id);
        return std::nullopt;
    }
    auto entry = responses.extract(id);
    return std::move(entry.mapped());
}

void LuaHttpServer::HandleConnection(tcp::socket socket, std::chrono::steady_clock::time_point accepted)
{
    const auto start = std::chrono::steady_clock::now();
    try
    {
        // The read buffer must be contiguous for the parser.
        boost::beast::flat_buffer buffer;
        RequestParser parser;
        parser.body_limit(BodyLimit);
        const auto deadline = accepted + std::chrono::milliseconds(requestDeadlineMs.load());
        const std::chrono::milliseconds stallLimit(sendStallLimitMs.load());
        boost::system::error_code error = ReadRequest(socket, buffer, parser, deadline);
        if (error == http::error::body_limit)
        {
            if ((error = WriteAnswer(socket, stallLimit, 413, JsonType, std::string(PayloadTooLarge))))
            {
                LogConnectionError(error);
                return;
            }
            // The rest of the body is still on its way.
            LingeringClose(socket);
            return;
        }
        if (error)
        {
            LogConnectionError(error);
            return;
        }

        const uint64_t id = nextRequestId.fetch_add(1);
        PendingRequest request = BuildPendingRequest(id, parser.get());
        const std::string method = request.method;
        const std::string path = request.path;
        if (!Enqueue(std::move(request)))
        {
            if ((error = WriteAnswer(socket, stallLimit, 503, JsonType, std::string(ServerBusy))))
            {
                LogConnectionError(error);
                return;
            }
            LingerAfterAnswer(socket, buffer.size());
            return;
        }

        std::optional<LuaResponse> response = AwaitResponse(id);
        const int32_t status = response ? response->status : 504;
        error = response ? WriteAnswer(socket, stallLimit, status, response->contentType, std::move(response->body))
                         : WriteAnswer(socket, stallLimit, status, JsonType, std::string(GatewayTimeout));
        if (error)
        {
            LogConnectionError(error);
            return;
        }
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The decoded path may hold any character; its control characters go percent-encoded, so
        // that one request gives one line and nothing reaches the console as an escape.
        RC::Output::send(2, STR("[LuaHttpServer] {} {} {} ({} ms)\n"), status, ClientTextToWide(method),
                         ClientTextToWide(path), elapsed);
        // A stray CR LF after the body, or a pipelined request, stays unread; closing over it
        // would be a reset, which could cost the client the end of the answer.
        LingerAfterAnswer(socket, buffer.size());
    }
    catch (const boost::system::system_error& failure)
    {
        LogConnectionError(failure.code());
    }
    catch (const std::exception& failure)
    {
        LogFailure(4, STR("[LuaHttpServer] Handler error: {}\n"), failure.what());
    }
    catch (...)
    {
        LogFailure(4, STR("[LuaHttpServer] Handler error: {}\n"), "unknown error");
    }
}
