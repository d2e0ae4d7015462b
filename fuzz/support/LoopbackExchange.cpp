#include "support/LoopbackExchange.hpp"

#include <boost/beast/http/parser.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fuzzing
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Port 0 lets bind choose a free port, as PickFreePort does.
        sockaddr_in Loopback(uint16_t port)
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return address;
        }

        // Reads errno when it throws, so it must follow the failing call with nothing in between.
        [[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

        // Owns one non-blocking client socket.
        class Connection
        {
        public:
            // A descriptor of -1 marks a moved-from object, whose destructor closes nothing.
            explicit Connection(int socket) : Socket(socket) {}
            ~Connection()
            {
                if (Socket >= 0)
                {
                    ::close(Socket);
                }
            }
            // The source gives up its descriptor, so returning the optional from Open by move
            // closes the socket only once.
            Connection(Connection&& other) noexcept : Socket(std::exchange(other.Socket, -1)) {}
            Connection(const Connection&) = delete;
            Connection& operator=(const Connection&) = delete;

            // A refused connection gives nothing. The connect does not block, so that a signal
            // (libFuzzer's timer) cannot interrupt it.
            static std::optional<Connection> Open(uint16_t port, Clock::time_point deadline)
            {
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (s < 0)
                {
                    ThrowErrno("socket");
                }
                // The socket is wrapped before anything can throw, so every exit below closes it.
                std::optional<Connection> connection(std::in_place, s);
                const auto address = Loopback(port);
                if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                {
                    return connection;
                }
                // After EINTR the connect is still in progress, so it is waited on like
                // EINPROGRESS.
                if (errno != EINPROGRESS && errno != EINTR)
                {
                    return ConnectFailed(errno);
                }
                // Wait answers false on a time-out and also on EINTR, so only a deadline that has
                // really passed ends the loop.
                while (!connection->Wait(POLLOUT, deadline, false))
                {
                    if (Clock::now() >= deadline)
                    {
                        throw std::runtime_error("connect: timed out");
                    }
                }
                // Once the socket is writable, SO_ERROR holds the connect's result: 0 connects,
                // ECONNREFUSED gives nothing and any other error throws.
                int error = 0;
                socklen_t length = sizeof(error);
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
                return error == 0 ? std::move(connection) : ConnectFailed(error);
            }

            // Waits for the event up to the deadline, or only a moment when `briefly`.
            bool Wait(short event, Clock::time_point deadline, bool briefly) const
            {
                // Clamped at zero, so a deadline already passed polls once without blocking.
                const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
                const auto wait = briefly ? std::min<Clock::duration>(left, std::chrono::microseconds(100)) : left;
                // For example, 1.5 s left gives {1, 500000000}.
                const timespec span{static_cast<time_t>(wait / std::chrono::seconds(1)),
                                    static_cast<long>((wait % std::chrono::seconds(1)) / std::chrono::nanoseconds(1))};
                pollfd poller{Socket, event, 0};
                // The null signal mask leaves the thread's mask alone, and EINTR counts as not
                // ready.
                const int ready = ::ppoll(&poller, 1, &span, nullptr);
                if (ready < 0 && errno != EINTR)
                {
                    ThrowErrno("ppoll");
                }
                return ready > 0;
            }

            void Reset()
            {
                // Lingering with a zero time makes close send a reset and drop unsent data, so the
                // server's next read or write fails at once.
                linger immediate{1, 0};
                ::setsockopt(Socket, SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));
            }

            int Get() const { return Socket; }

        private:
            static std::optional<Connection> ConnectFailed(int error)
            {
                // Only a refused connect is an expected outcome; any other error throws.
                if (error != ECONNREFUSED)
                {
                    throw std::system_error(error, std::generic_category(), "connect");
                }
                return std::nullopt;
            }

            int Socket;
        };

        bool IsResetOrClosed(int error) { return error == ECONNRESET || error == EPIPE || error == ENOTCONN; }

        ExchangeEnd Run(Connection& connection, std::string_view request, std::string& answer,
                        const ExchangeOptions& options)
        {
            // One deadline covers both sending and receiving.
            const auto deadline = Clock::now() + options.Timeout;
            while (!request.empty())
            {
                // With MSG_NOSIGNAL, writing to a closed peer gives EPIPE instead of raising
                // SIGPIPE.
                const auto sent = ::send(connection.Get(), request.data(), request.size(), MSG_NOSIGNAL);
                if (sent >= 0)
                {
                    request.remove_prefix(static_cast<size_t>(sent));
                }
                else if (IsResetOrClosed(errno))
                {
                    // A reset or closed peer here is treated as the server having stopped reading,
                    // so the loop goes on to receive its answer.
                    break; // the server has stopped reading; its answer may still be there
                }
                else if (errno != EAGAIN && errno != EINTR)
                {
                    ThrowErrno("send");
                }
                else if (!connection.Wait(POLLOUT, deadline, false) && Clock::now() >= deadline)
                {
                    return ExchangeEnd::TimedOut;
                }
            }
            ::shutdown(connection.Get(), SHUT_WR);

            const bool ticking = static_cast<bool>(options.WhileWaiting);
            for (;;)
            {
                char chunk[65536];
                const auto received = ::recv(connection.Get(), chunk, sizeof(chunk), 0);
                if (received > 0)
                {
                    answer.append(chunk, static_cast<size_t>(received));
                    // After each chunk, Enough sees the whole answer so far.
                    if (options.Enough && options.Enough(answer))
                    {
                        return ExchangeEnd::Enough;
                    }
                    continue;
                }
                if (received == 0)
                {
                    // A return of 0 is the server's orderly close.
                    return ExchangeEnd::Closed;
                }
                if (IsResetOrClosed(errno))
                {
                    return ExchangeEnd::Reset;
                }
                if (errno != EAGAIN && errno != EINTR)
                {
                    ThrowErrno("recv");
                }
                if (Clock::now() >= deadline)
                {
                    return ExchangeEnd::TimedOut;
                }
                // While ticking, each wait lasts at most 100 µs, so the callback runs often.
                // Otherwise the wait blocks until data arrives or the deadline passes.
                if (ticking)
                {
                    options.WhileWaiting();
                }
                connection.Wait(POLLIN, deadline, ticking);
            }
        }
    } // namespace

    uint16_t PickFreePort()
    {
        // The kernel picks a port for the bind to port 0. The socket is closed on return, which
        // leaves that port unbound for the server.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
        {
            ThrowErrno("socket");
        }
        const Connection owner(s);
        auto address = Loopback(0);
        socklen_t length = sizeof(address);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ThrowErrno("bind");
        }
        return ntohs(address.sin_port);
    }

    const char* Describe(ExchangeEnd end)
    {
        switch (end)
        {
        case ExchangeEnd::Refused: return "refused";
        case ExchangeEnd::Closed: return "closed";
        case ExchangeEnd::Reset: return "reset";
        case ExchangeEnd::Enough: return "enough";
        case ExchangeEnd::TimedOut: return "timed out";
        }
        // Reached only for a value outside the enumerators.
        return "?";
    }

    ExchangeEnd Exchange(uint16_t port, std::string_view request, std::string& answer, const ExchangeOptions& options)
    {
        answer.clear();
        // The connect has its own deadline, and Run starts a fresh Timeout, so one exchange may
        // take up to twice the time-out.
        auto connection = Connection::Open(port, std::chrono::steady_clock::now() + options.Timeout);
        if (!connection)
        {
            return ExchangeEnd::Refused;
        }
        const auto end = Run(*connection, request, answer, options);
        // In these two cases the server's side is still open. Reset makes the destructor's close
        // abort it rather than end it gracefully.
        if (end == ExchangeEnd::Enough || end == ExchangeEnd::TimedOut)
        {
            connection->Reset();
        }
        return end;
    }

    ExchangeEnd ExchangeOnceListening(uint16_t port, std::string_view request, std::string& answer,
                                      const ExchangeOptions& options)
    {
        const auto deadline = Clock::now() + options.Timeout;
        for (;;)
        {
            const auto end = Exchange(port, request, answer, options);
            // Only refused attempts are retried, every 10 ms, until this deadline.
            if (end != ExchangeEnd::Refused || Clock::now() >= deadline)
            {
                return end;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::optional<Response> ParseWholeResponse(std::string_view bytes, std::string& problem)
    {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        // Eager parsing reads the body in the same put as the header rather than stopping after
        // it.
        parser.eager(true);
        boost::system::error_code error;
        while (!bytes.empty() && !parser.is_done())
        {
            const auto used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
            bytes.remove_prefix(used);
            // If the parser needs more and took nothing, the rest is an incomplete part that no
            // further put can use.
            if (error == http::error::need_more && used == 0)
            {
                break;
            }
            if (error && error != http::error::need_more)
            {
                problem = error.message();
                return std::nullopt;
            }
        }
        if (!parser.is_done())
        {
            // A body without a length ends with the connection.
            error = {};
            // A body with neither a length nor chunking ends at EOF; for any other message,
            // put_eof reports that it is cut short.
            parser.put_eof(error);
        }
        if (error || !parser.is_done())
        {
            problem = error ? error.message() : "incomplete";
            return std::nullopt;
        }
        // Bytes left over mean a second response or trailing data.
        if (!bytes.empty())
        {
            problem = std::to_string(bytes.size()) + " bytes after the response";
            return std::nullopt;
        }
        return parser.release();
    }

    std::vector<std::string> FieldNames(const Response& response)
    {
        std::vector<std::string> names;
        // Names appear in the order sent, with duplicates kept.
        for (const auto& field : response)
        {
            names.emplace_back(field.name_string());
        }
        return names;
    }
} // namespace fuzzing
