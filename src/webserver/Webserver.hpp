#pragma once

#include "webserver/Route.hpp"

#include <RC/String.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The management server: "/status", "/events" and the event stream "/events/stream". One
// accept thread hands each connection to a pool of 4 workers; a worker reads one request,
// answers it (or streams) and closes the connection. Every socket call blocks. Created once
// by StartWebserver and never stopped.
class Webserver
{
public:
    static constexpr int32_t MaxSseConnections = 2;
    static constexpr int64_t HeartbeatSeconds = 30;
    // The most bytes handed to the socket in one send call.
    static constexpr size_t MaxSendBytes = 65536;

    // Reads MOD_MANAGEMENT_PORT (5000 when unset) and starts listening on 0.0.0.0.
    Webserver();
    Webserver(const Webserver&) = delete;
    Webserver& operator=(const Webserver&) = delete;

    // One connection from its request to its close. Nothing escapes it. The request must have
    // arrived by the request deadline, counted from `accepted`.
    void HandleConnection(boost::asio::ip::tcp::socket socket,
                          std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now());

    // The answer of the routes, "/status" or "Route not found", as compact JSON; sets the
    // response's status.
    std::string DispatchRoute(HttpRequest request, HttpResponse& response);

    // Serves "/events/stream" on the socket until a write fails: replay after the client's
    // Last-Event-ID, then every new event, with a heartbeat after each quiet wait of
    // `heartbeatSeconds`. Throws when the header cannot be written; the caller closes.
    void HandleEventStream(boost::asio::ip::tcp::socket& socket, const HttpRequest& request,
                           int64_t heartbeatSeconds = HeartbeatSeconds);

    // How long a client has from the accept to send its whole request; RequestDeadline unless a
    // test lowers it.
    void SetRequestDeadline(std::chrono::milliseconds deadline);
    // How long a send may wait for a client that takes no byte, answers and streams alike;
    // SendStallLimit unless a test lowers it.
    void SetSendStallLimit(std::chrono::milliseconds limit);

private:
    class ConnectionJob;

    void AcceptLoop(uint16_t port);
    bool AdmitEventStream();

    RC::StringType name;
    int32_t port;
    boost::thread serverThread;
    std::vector<std::shared_ptr<Route>> routes;
    boost::asio::thread_pool pool;
    std::atomic<int32_t> activeSseConnections;
    std::atomic<int64_t> requestDeadlineMs;
    std::atomic<int64_t> sendStallLimitMs;
};

// Creates and starts the one management server on the first call; later calls do nothing.
void StartWebserver();
