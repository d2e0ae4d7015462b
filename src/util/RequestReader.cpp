#include "util/RequestReader.hpp"

#include "util/SocketWait.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <limits>

namespace http = boost::beast::http;

namespace
{
    constexpr size_t EmptyLine = 2;
    constexpr size_t ReadChunk = 65536;
} // namespace

boost::system::error_code ReadRequest(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                      RequestParser& parser, std::chrono::steady_clock::time_point deadline)
{
    // The parser counts its limit from where each call starts, so it would let more through;
    // the count below decides. Not eager while in the header, so that the call that completes
    // it returns the header's exact size.
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.eager(false);
    const size_t headerMax = RequestHeaderLimit + EmptyLine;
    size_t headerBytes = 0;
    bool inHeader = true;
    boost::system::error_code error;
    for (;;)
    {
        if (buffer.size() != 0)
        {
            const size_t used = parser.put(buffer.data(), error);
            buffer.consume(used);
            if (inHeader)
            {
                headerBytes += used;
                // While the parser waits for the rest of the header, everything buffered is header.
                const size_t pending = error == http::error::need_more ? buffer.size() : 0;
                if (headerBytes + pending > headerMax)
                {
                    return http::error::header_limit;
                }
                if (parser.is_header_done())
                {
                    inHeader = false;
                    parser.eager(true);
                }
            }
            if (parser.is_done())
            {
                return {};
            }
            if (error != http::error::need_more)
            {
                if (error)
                {
                    return error;
                }
                // The header is complete; the body's bytes already buffered come next.
                continue;
            }
        }

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!WaitUntilReadable(socket, left, error))
        {
            return error ? error : boost::beast::error::timeout;
        }
        const size_t read = socket.read_some(buffer.prepare(boost::beast::read_size(buffer, ReadChunk)), error);
        buffer.commit(read);
        if (error == boost::asio::error::eof)
        {
            if (!parser.got_some())
            {
                return http::error::end_of_stream;
            }
            error = {};
            parser.put_eof(error);
            return error;
        }
        if (error)
        {
            return error;
        }
    }
}
