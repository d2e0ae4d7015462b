// The management server's creation, its accept thread and the jobs it hands to the workers.

#include "webserver/Webserver.hpp"

#include "util/AcceptRetry.hpp"
#include "util/Environment.hpp"
#include "util/RequestReader.hpp"
#include "util/SocketWrite.hpp"
#include "util/TextConversion.hpp"
#include "webserver/EventsRoute.hpp"

#include <RC/Output.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

using boost::asio::ip::tcp;

namespace
{
    constexpr int32_t DefaultPort = 5000;
    constexpr int WorkerCount = 4;

    Webserver* TheWebserver = nullptr;
} // namespace

// One accepted connection on its way to a worker.
class Webserver::ConnectionJob
{
public:
    ConnectionJob(Webserver& server, std::shared_ptr<boost::asio::io_context> context, tcp::socket socket)
        : Server(&server), Context(std::move(context)), Socket(std::move(socket)),
          Accepted(std::chrono::steady_clock::now())
    {
    }

    void operator()() { Server->HandleConnection(std::move(Socket), Accepted); }

private:
    Webserver* Server;
    // Sockets use their I/O context until they are destroyed, also after a failed accept
    // thread has ended: each job keeps it alive. Declared before the socket, so it goes last.
    std::shared_ptr<boost::asio::io_context> Context;
    tcp::socket Socket;
    // The request deadline counts from here, also while the job waits for a worker.
    std::chrono::steady_clock::time_point Accepted;
};

Webserver::Webserver()
    : port(DefaultPort), pool(WorkerCount), activeSseConnections(0),
      requestDeadlineMs(std::chrono::milliseconds(RequestDeadline).count()),
      sendStallLimitMs(std::chrono::milliseconds(SendStallLimit).count())
{
    name = STR("CindervaleMods");
    port = ReadPortVariable("MOD_MANAGEMENT_PORT", DefaultPort);
    routes.push_back(std::make_shared<EventsRoute>());
    // The port's low 16 bits: 65536 and above wrap, -1 is 65535, 0 lets the system choose.
    serverThread = boost::thread(&Webserver::AcceptLoop, this, static_cast<uint16_t>(port));
    serverThread.detach();
    try
    {
        RC::Output::send(2, STR("[{}] API server listening at {}\n"), name, port);
    }
    catch (...)
    {
        // The accept thread already uses this object, so it must stay whole.
    }
}

void Webserver::AcceptLoop(uint16_t port)
{
    try
    {
        try
        {
            // Never run: every socket call of the server blocks.
            auto context = std::make_shared<boost::asio::io_context>();
            tcp::acceptor acceptor(*context);
            const tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
            acceptor.open(endpoint.protocol());
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen(tcp::acceptor::max_listen_connections);
            AcceptRetry retry;
            const auto report = [this](const char* failure) {
                RC::Output::send(4, STR("[{}] Unexpected server failure: {}\n"), name, Utf8ToWide(failure));
            };
            for (;;)
            {
                tcp::socket socket(*context);
                retry.Accept(acceptor, socket, report);
                boost::asio::post(pool, ConnectionJob(*this, context, std::move(socket)));
            }
        }
        catch (const std::exception& failure)
        {
            RC::Output::send(4, STR("[{}] Unexpected server failure: {}\n"), name, Utf8ToWide(failure.what()));
        }
    }
    catch (...)
    {
        // Reporting the failure failed; the thread ends all the same, and nothing may escape it.
    }
}

void Webserver::SetRequestDeadline(std::chrono::milliseconds deadline) { requestDeadlineMs.store(deadline.count()); }

void Webserver::SetSendStallLimit(std::chrono::milliseconds limit) { sendStallLimitMs.store(limit.count()); }

void StartWebserver()
{
    if (TheWebserver == nullptr)
    {
        TheWebserver = new Webserver();
    }
}
