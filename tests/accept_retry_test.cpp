// Which accept errors an accept thread lives through, and both servers kept running while
// accepts fail. The failures are injected by this executable's own accept(), which the servers'
// sockets call instead of the system's.

#include "util/AcceptRetry.hpp"
#include "util/TextConversion.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/ManagementServer.hpp"

#include <boost/asio/error.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // The error that every third accept of each accept thread fails with; 0 lets every accept
    // through.
    std::atomic<int> injectedError{0};
    thread_local unsigned acceptCalls = 0;

    using AcceptFunction = int (*)(int, sockaddr*, socklen_t*);
} // namespace

extern "C" int accept(int socket, sockaddr* __restrict address, socklen_t* __restrict length)
{
    static const auto next = reinterpret_cast<AcceptFunction>(dlsym(RTLD_NEXT, "accept"));
    if (const int error = injectedError.load(); error != 0 && acceptCalls++ % 3 == 0)
    {
        errno = error;
        return -1;
    }
    return next(socket, address, length);
}

namespace
{
    using boost::system::error_code;
    using boost::system::system_category;
    using fixture::LuaAnswer;
    using fixture::LuaServerTest;

    TEST(AcceptRetry, OnlyErrorsOfTheListeningSocketItselfEndTheThread)
    {
        // Errors of the moment or of one pending connection, as Linux passes them on from accept.
        for (const int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EPROTO, ENETDOWN, ENOPROTOOPT, EHOSTDOWN,
                                ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, EPERM, EINTR, ETIMEDOUT, ECONNRESET})
        {
            EXPECT_TRUE(AcceptRetry::Passes(error_code(error, system_category()))) << std::strerror(error);
        }
        for (const int error : {EBADF, ENOTSOCK, EINVAL, ECANCELED})
        {
            EXPECT_FALSE(AcceptRetry::Passes(error_code(error, system_category()))) << std::strerror(error);
        }
        EXPECT_FALSE(AcceptRetry::Passes(boost::asio::error::operation_aborted));
        EXPECT_FALSE(AcceptRetry::Passes(boost::asio::error::bad_descriptor));
    }

    // The line holds the system's message alone, without the library's source location.
    TEST(AcceptRetry, DescribesAnErrorByTheSystemsMessage)
    {
        EXPECT_EQ(AcceptRetry::Describe(error_code(EMFILE, system_category())), "accept: Too many open files");
        EXPECT_EQ(AcceptRetry::Describe(error_code(ENETDOWN, system_category())), "accept: Network is down");
    }

    // While every third accept of each server fails with an error of the network or of a firewall, both servers
    // keep accepting and answering, and say the failure with the system's message only.
    TEST_F(LuaServerTest, BothServersAnswerThroughFailingAccepts)
    {
        UseDispatcher("function __CppDispatchRequest(_, path) return 200, path end");
        const auto managementPort = fixture::StartManagementServer();
        const std::string status = fixture::JsonAnswer("HTTP/1.1 200 OK", R"({"message":"mods management server is running"})");
        for (const int error : {ENETDOWN, EHOSTUNREACH, ENETUNREACH, ENONET, EHOSTDOWN, ENOPROTOOPT, EPERM})
        {
            SCOPED_TRACE(std::strerror(error));
            injectedError = error;
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(fixture::Exchange(managementPort, "GET /status HTTP/1.1\r\n\r\n"), status);
                const std::string path = fmt::format("/{}/{}", error, i);
                EXPECT_EQ(Ask("GET " + path + " HTTP/1.1\r\n\r\n"), LuaAnswer("200 OK", "application/json", path));
            }
        }
        injectedError = 0;
        // Each server says its failures, at most once a second, with the system's message only.
        std::vector<RC::StringType> failures;
        for (const int error : {ENETDOWN, EHOSTUNREACH, ENETUNREACH, ENONET, EHOSTDOWN, ENOPROTOOPT, EPERM})
        {
            failures.push_back(u"accept: " + Utf8ToWide(std::strerror(error)) + u"\n");
        }
        for (const RC::StringType prefix : {u"[CindervaleMods] Unexpected server failure: ", u"[LuaHttpServer] Acceptor error: "})
        {
            const auto lines = log.StartingWith(prefix);
            EXPECT_FALSE(lines.empty()) << WideToUtf8(prefix);
            for (const auto& line : lines)
            {
                EXPECT_EQ(line.Level, 4);
                EXPECT_NE(std::find(failures.begin(), failures.end(), line.Text.substr(prefix.size())), failures.end())
                    << WideToUtf8(line.Text);
            }
        }
    }
} // namespace
