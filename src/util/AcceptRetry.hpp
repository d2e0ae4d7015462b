#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// How an accept thread lives through accept errors. Most belong to the moment or to one pending
// connection: the process or the system out of descriptors, buffers or memory, a connection
// aborted or failed on the network before it was accepted, a firewall's refusal. The accept is
// tried again after a pause that doubles from 10 ms up to 1 s, and the error is reported at
// most once a second. Only an error that means the listening socket itself can accept no more
// (a bad or closed descriptor, not a socket, not listening, the operation aborted) ends the
// thread. One object per accept thread.
class AcceptRetry
{
public:
    // What ends the accept thread; its text is the system's message after "accept: ".
    class Failure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    static bool Passes(const boost::system::error_code& error);

    // "accept: " and the system's message, without the library's source location.
    static std::string Describe(const boost::system::error_code& error);

    // Accepts the next connection into the socket. `report` gets Describe's text of each
    // reported error; a report that throws is dropped. Throws Failure for an error that does
    // not pass.
    void Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                const std::function<void(const char*)>& report);

private:
    static constexpr std::chrono::milliseconds ShortestPause{10};
    static constexpr std::chrono::milliseconds LongestPause{1000};
    static constexpr std::chrono::seconds ReportInterval{1};

    std::chrono::milliseconds pause = ShortestPause;
    std::optional<std::chrono::steady_clock::time_point> lastReport;
};
