#include "util/AcceptRetry.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <string>
#include <thread>

bool AcceptRetry::Passes(const boost::system::error_code& error)
{
    namespace asio_error = boost::asio::error;
    // Asio's codes are the native ones of each system (EBADF or WSAEBADF, and so on).
    return !(error == asio_error::bad_descriptor || error == asio_error::not_socket ||
             // Accepting on a socket that does not listen.
             error == asio_error::invalid_argument || error == asio_error::operation_aborted
#if defined(_WIN32)
             // A blocking accept whose socket was closed under it.
             || error == asio_error::interrupted
#endif
    );
}

std::string AcceptRetry::Describe(const boost::system::error_code& error) { return "accept: " + error.message(); }

void AcceptRetry::Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                         const std::function<void(const char*)>& report)
{
    for (;;)
    {
        boost::system::error_code error;
        acceptor.accept(socket, error);
        if (!error)
        {
            pause = ShortestPause;
            return;
        }
        if (!Passes(error))
        {
            throw Failure(Describe(error));
        }
        const auto now = std::chrono::steady_clock::now();
        if (!lastReport || now - *lastReport >= ReportInterval)
        {
            lastReport = now;
            try
            {
                report(Describe(error).c_str());
            }
            catch (...)
            {
                // The accept thread goes on without the line.
            }
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, LongestPause);
    }
}
