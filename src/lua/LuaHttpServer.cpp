#include "lua/LuaHttpServer.hpp"

#include "lua/LogText.hpp"
#include "util/AcceptRetry.hpp"
#include "util/RequestReader.hpp"
#include "util/SocketWrite.hpp"

#include <RC/Output.hpp>

#include <boost/asio/post.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

// What the accept thread hands to the pool: the server and one accepted connection.
struct LuaHttpServer::ConnectionJob
{
    LuaHttpServer* server;
    tcp::socket socket;
    // The request deadline counts from here, also while the job waits for a worker.
    std::chrono::steady_clock::time_point accepted;

    void operator()()
    {
        // The pool has already released the job's own storage; take what it holds.
        LuaHttpServer* const owner = server;
        owner->HandleConnection(std::move(socket), accepted);
    }
};

LuaHttpServer::LuaHttpServer()
    : requestDeadlineMs(std::chrono::milliseconds(RequestDeadline).count()),
      sendStallLimitMs(std::chrono::milliseconds(SendStallLimit).count())
{
}

LuaHttpServer* LuaHttpServer::Instance()
{
    // Never destroyed: its threads run until the process ends.
    static LuaHttpServer* const server = new LuaHttpServer();
    return server;
}

void LuaHttpServer::Start(int32_t port)
{
    if (running.exchange(true))
    {
        return;
    }
    acceptThread = std::thread([this, port] {
        listeningLineWritten.wait();
        AcceptLoop(port);
    });
    // Never joined: the thread runs until the process ends, or ends alone after an acceptor error.
    acceptThread.detach();
    // The thread goes on even when the line cannot be written.
    struct OpenOnExit
    {
        std::latch& latch;
        ~OpenOnExit() { latch.count_down(); }
    } open{listeningLineWritten};
    RC::Output::send(2, STR("[LuaHttpServer] Listening on port {}\n"), port);
}

void LuaHttpServer::AcceptLoop(int32_t port)
{
    try
    {
        tcp::acceptor acceptor(ioContext);
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(port));
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        AcceptRetry retry;
        const auto report = [](const char* failure) {
            LogFailure(4, STR("[LuaHttpServer] Acceptor error: {}\n"), failure);
        };
        for (;;)
        {
            tcp::socket socket(ioContext);
            retry.Accept(acceptor, socket, report);
            asio::post(pool, ConnectionJob{this, std::move(socket), std::chrono::steady_clock::now()});
        }
    }
    catch (const std::exception& error)
    {
        LogFailure(4, STR("[LuaHttpServer] Acceptor error: {}\n"), error.what());
    }
    catch (...)
    {
        LogFailure(4, STR("[LuaHttpServer] Acceptor error: {}\n"), "unknown error");
    }
}

void LuaHttpServer::SetResponseTimeout(std::chrono::milliseconds timeout) { responseTimeoutMs.store(timeout.count()); }

void LuaHttpServer::SetRequestDeadline(std::chrono::milliseconds deadline) { requestDeadlineMs.store(deadline.count()); }

void LuaHttpServer::SetSendStallLimit(std::chrono::milliseconds limit) { sendStallLimitMs.store(limit.count()); }
