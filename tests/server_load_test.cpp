// Both servers under a thousand connections at once: every connection is answered, or refused
// the way the server refuses, the process goes on, and its descriptors and threads come back
// to where they were.

#include "lua/LuaHttpServer.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/LuaState.hpp"
#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"

#include <RC/StandIn/Engine.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    constexpr size_t ConnectionCount = 1000;
    // Bounds connecting, sending and reading together, so that a server that stops answering
    // fails the test well within CTest's time-out.
    constexpr auto ExchangeTime = 30s;

    size_t EntriesOf(const char* directory)
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        {
            ++count;
        }
        return count;
    }

    // What the process holds: its open descriptors and its threads.
    struct Holdings
    {
        size_t descriptors;
        size_t threads;
        bool operator==(const Holdings&) const = default;
    };

    void PrintTo(const Holdings& holdings, std::ostream* out)
    {
        *out << holdings.descriptors << " descriptors, " << holdings.threads << " threads";
    }

    Holdings Now() { return {EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task")}; }

    // Closed connections give their descriptors back only once both ends have closed them;
    // nothing signals that, so the count is looked at until it is back or the time is up.
    Holdings WaitForHoldings(const Holdings& base)
    {
        const auto deadline = Clock::now() + 10s;
        Holdings now = Now();
        while (!(now == base) && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(10ms);
            now = Now();
        }
        return now;
    }

    // Room for both ends of every connection, which all live in this process.
    bool AllowDescriptors(rlim_t needed)
    {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            return false;
        }
        if (limit.rlim_cur >= needed)
        {
            return true;
        }
        if (limit.rlim_max < needed)
        {
            return false;
        }
        limit.rlim_cur = needed;
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

    std::string ErrorText(const char* step, int error) { return std::string("<") + step + ": " + std::strerror(error) + ">"; }

    // Many loopback clients, driven by one poll over all of them, within one deadline.
    class LoopbackClients
    {
    public:
        // What each connection received, or what went wrong with it in angle brackets.
        std::vector<std::string> Received = std::vector<std::string>(ConnectionCount);

        // Opens every connection before any request goes out, so that all of them are open at
        // the server at once; then sends each its request and reads every answer until the
        // server closes.
        void Exchange(uint16_t port, const std::function<std::string(size_t)>& request)
        {
            Connect(port);
            for (size_t i = 0; i < ConnectionCount; ++i)
            {
                if (Sockets[i] < 0)
                {
                    continue;
                }
                // A short request fits into the empty send buffer of a new connection.
                const std::string bytes = request(i);
                const auto sent = ::send(Sockets[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent != static_cast<ssize_t>(bytes.size()))
                {
                    Finish(i, sent < 0 ? ErrorText("send", errno) : "<request only partly sent>");
                }
            }
            while (PollOnce(POLLIN, [](size_t) { return true; }, [&](size_t i) { ReadSome(i); }))
            {
            }
            for (size_t i = 0; i < ConnectionCount; ++i)
            {
                if (Sockets[i] >= 0)
                {
                    Finish(i, Received[i] + "<no end within the time>");
                }
            }
        }

        ~LoopbackClients()
        {
            for (const int socket : Sockets)
            {
                if (socket >= 0)
                {
                    ::close(socket);
                }
            }
        }

    private:
        void Connect(uint16_t port)
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (size_t i = 0; i < ConnectionCount; ++i)
            {
                Sockets[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (Sockets[i] < 0)
                {
                    Received[i] = ErrorText("socket", errno);
                }
                else if (::connect(Sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                         errno != EINPROGRESS)
                {
                    Finish(i, ErrorText("connect", errno));
                }
            }
            // Connected once writable with no error pending.
            std::vector<bool> connected(ConnectionCount, false);
            const auto writable = [&](size_t i) {
                int error = 0;
                socklen_t size = sizeof(error);
                ::getsockopt(Sockets[i], SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0)
                {
                    Finish(i, ErrorText("connect", error));
                }
                connected[i] = true;
            };
            while (PollOnce(POLLOUT, [&](size_t i) { return !connected[i]; }, writable))
            {
            }
            for (size_t i = 0; i < ConnectionCount; ++i)
            {
                if (Sockets[i] >= 0 && !connected[i])
                {
                    Finish(i, "<not connected within the time>");
                }
            }
        }

        void ReadSome(size_t i)
        {
            char chunk[4096];
            const auto count = ::recv(Sockets[i], chunk, sizeof(chunk), 0);
            if (count > 0)
            {
                Received[i].append(chunk, static_cast<size_t>(count));
            }
            else if (count == 0)
            {
                Finish(i, Received[i]);
            }
            else if (errno != EAGAIN && errno != EINTR)
            {
                Finish(i, Received[i] + ErrorText("recv", errno));
            }
        }

        // Waits once for the events on the open connections that `waiting` picks, and hands
        // each that has them to `ready`. False when none is left to wait for or the time is up.
        bool PollOnce(short events, const std::function<bool(size_t)>& waiting, const std::function<void(size_t)>& ready)
        {
            std::vector<pollfd> polled;
            std::vector<size_t> index;
            for (size_t i = 0; i < ConnectionCount; ++i)
            {
                if (Sockets[i] >= 0 && waiting(i))
                {
                    polled.push_back({Sockets[i], events, 0});
                    index.push_back(i);
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
            if (polled.empty() || left <= 0 || ::poll(polled.data(), polled.size(), static_cast<int>(left)) <= 0)
            {
                return false;
            }
            for (size_t k = 0; k < polled.size(); ++k)
            {
                if (polled[k].revents != 0)
                {
                    ready(index[k]);
                }
            }
            return true;
        }

        void Finish(size_t i, std::string outcome)
        {
            ::close(Sockets[i]);
            Sockets[i] = -1;
            Received[i] = std::move(outcome);
        }

        const Clock::time_point Deadline = Clock::now() + ExchangeTime;
        std::vector<int> Sockets = std::vector<int>(ConnectionCount, -1);
    };

    // How many connections got each kind of outcome, for a failure message that stays short.
    std::map<std::string, size_t> Tally(const std::vector<std::string>& received,
                                        const std::function<std::string(size_t, const std::string&)>& kind)
    {
        std::map<std::string, size_t> tally;
        for (size_t i = 0; i < received.size(); ++i)
        {
            ++tally[kind(i, received[i])];
        }
        return tally;
    }

    // Descriptors for both ends of every connection, beside those the process already has.
    bool MakeRoomForTheConnections()
    {
        return AllowDescriptors(static_cast<rlim_t>(Now().descriptors + 2 * ConnectionCount + 64));
    }
} // namespace

// Four workers answer; the other connections wait in the pool's queue for their turn.
TEST(ServerLoad, ManagementServerAnswersAThousandConnectionsAtOnce)
{
    if (!MakeRoomForTheConnections())
    {
        GTEST_SKIP() << "the hard limit of open descriptors leaves no room for " << ConnectionCount << " connections";
    }
    const auto port = fixture::StartManagementServer();
    const std::string request = "GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string answer = fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})");
    ASSERT_EQ(fixture::Exchange(port, request), answer);
    const Holdings base = Now();

    LoopbackClients clients;
    clients.Exchange(port, [&](size_t) { return request; });
    const auto tally =
        Tally(clients.Received, [&](size_t, const std::string& bytes) { return bytes == answer ? "answered" : bytes; });
    EXPECT_EQ(tally, (std::map<std::string, size_t>{{"answered", ConnectionCount}}));

    EXPECT_EQ(WaitForHoldings(base), base);
    EXPECT_EQ(fixture::Exchange(port, request), answer);
}

// Eight workers queue their requests for the game thread, which dispatches eight per tick. A
// request is refused with 503 only when 64 are queued, which never happens here: each worker
// waits for its own answer, so at most eight are queued at a time.
TEST(ServerLoad, LuaServerAnswersAThousandConnectionsAtOnce)
{
    if (!MakeRoomForTheConnections())
    {
        GTEST_SKIP() << "the hard limit of open descriptors leaves no room for " << ConnectionCount << " connections";
    }
    auto* server = LuaHttpServer::Instance();
    const uint16_t port = fixture::PickFreePort();
    server->Start(port);
    fixture::LuaState lua;
    lua.Run("function __CppDispatchRequest(_, path) return 200, path end");
    server->SetLuaState(lua.get());
    server->RegisterEngineTickHook();

    // The game thread, ticking about a thousand times a second until the test is over.
    std::jthread game([](std::stop_token stop) {
        while (!stop.stop_requested())
        {
            RC::StandIn::RunEngineTick();
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto get = [](size_t i) { return "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n"; };
    const auto answerTo = [](size_t i) { return fixture::LuaAnswer("200 OK", "application/json", "/" + std::to_string(i)); };
    const std::string busy = fixture::LuaAnswer("503 Service Unavailable", "application/json", R"({"error":"Server busy"})");
    EXPECT_EQ(fixture::Exchange(port, get(0)), answerTo(0));
    const Holdings base = Now();

    LoopbackClients clients;
    clients.Exchange(port, get);
    const auto tally = Tally(clients.Received, [&](size_t i, const std::string& bytes) {
        return bytes == answerTo(i) ? "answered" : bytes == busy ? "refused" : bytes;
    });
    EXPECT_EQ(tally, (std::map<std::string, size_t>{{"answered", ConnectionCount}}));

    EXPECT_EQ(WaitForHoldings(base), base);
    EXPECT_EQ(fixture::Exchange(port, get(ConnectionCount)), answerTo(ConnectionCount));
    game.request_stop();
    game.join();
    server->SetLuaState(nullptr);
}
