#include "util/AcceptRetry.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

bool AcceptRetry::Passes(const boost::system::error_code& error)
{
    namespace asio_error = boost::asio::error;
    // Asio's codes are the native ones of each system (EMFILE or WSAEMFILE, and so on).
    return error == asio_error::no_descriptors || error == asio_error::no_buffer_space ||
           error == asio_error::no_memory || error == asio_error::connection_aborted ||
#if defined(_WIN32)
           // Windows reports a connection that its client reset before the accept this way.
           error == asio_error::connection_reset;
#else
           // The system's table of open files is full; Asio has no name for it.
           error == boost::system::error_code(ENFILE, boost::system::system_category());
#endif
}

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
            throw boost::system::system_error(error, "accept");
        }
        const auto now = std::chrono::steady_clock::now();
        if (!lastReport || now - *lastReport >= ReportInterval)
        {
            lastReport = now;
            try
            {
                // The text that the throwing accept's exception gives.
                report((std::string("accept: ") + error.what()).c_str());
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
