#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <optional>

// How an accept thread lives through the accept errors that pass: the process or the system
// out of descriptors, buffers or memory, or a connection aborted before it was accepted. The
// accept is tried again after a pause that doubles from 10 ms up to 1 s, and the error is
// reported at most once a second; any other error is thrown and ends the thread. One object
// per accept thread.
class AcceptRetry
{
public:
    static bool Passes(const boost::system::error_code& error);

    // Accepts the next connection into the socket. `report` gets the text that the failed
    // accept's exception gives; a report that throws is dropped.
    void Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                const std::function<void(const char*)>& report);

private:
    static constexpr std::chrono::milliseconds ShortestPause{10};
    static constexpr std::chrono::milliseconds LongestPause{1000};
    static constexpr std::chrono::seconds ReportInterval{1};

    std::chrono::milliseconds pause = ShortestPause;
    std::optional<std::chrono::steady_clock::time_point> lastReport;
};
