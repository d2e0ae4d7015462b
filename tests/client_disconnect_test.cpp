/*
 * Checks IsClientDisconnect against a table of error codes. A socket that is not connected, a
 * reset, a broken pipe and an abort count as disconnects, whether they come as a portable
 * condition, as an asio name or as a raw system number. A refused connection, an end of stream, a
 * timeout, Beast's parse ends and the empty code do not count.
 */
#include "util/ClientDisconnect.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using boost::system::error_code;
using boost::system::system_category;

TEST(ClientDisconnect, OnlyANotConnectedSocketAResetABrokenPipeOrAnAbortCount)
{
    const std::vector<std::pair<error_code, bool>> cases = {
        {make_error_code(boost::system::errc::not_connected), true},
        {error_code(ENOTCONN, system_category()), true},
        {boost::asio::error::connection_reset, true},
        {boost::asio::error::broken_pipe, true},
        {boost::asio::error::connection_aborted, true},
#if defined(_WIN32)
        {error_code(10054, system_category()), true},
        {error_code(109, system_category()), true},
        {error_code(10053, system_category()), true},
#else
        {error_code(ECONNRESET, system_category()), true},
        {error_code(EPIPE, system_category()), true},
        {error_code(ECONNABORTED, system_category()), true},
#endif
        {boost::asio::error::connection_refused, false},
        {boost::asio::error::eof, false},
        {boost::asio::error::timed_out, false},
        {boost::beast::http::error::end_of_stream, false},
        {boost::beast::http::error::partial_message, false},
        {error_code(), false},
    };
    for (const auto& [error, disconnect] : cases)
    {
        // The failure message names the code's category and its value, so cases that share a
        // number in different categories can be told apart.
        EXPECT_EQ(IsClientDisconnect(error), disconnect)
            << error.category().name() << ':' << error.value() << ' ' << error.message();
    }
}
