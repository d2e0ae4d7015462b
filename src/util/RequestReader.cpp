#include "util/RequestReader.hpp"

#include "util/SocketWait.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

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
    // Once the deadline has passed: what may still be read, the bytes that had arrived by then.
    std::optional<size_t> lateBytes;
    boost::system::error_code error;
    for (;;)
    {
        if (buffer.size() != 0)
        {
            // The parser holds back a chunk-size line, or the last chunk with its trailer,
            // until the line is whole. Offered at most ChunkFramingLimit bytes at a time, it
            // cannot finish one longer than that: it then takes nothing from a full offer.
            const bool chunked = !inHeader && parser.chunked();
            const size_t offered = chunked ? std::min(buffer.size(), ChunkFramingLimit) : buffer.size();
            const size_t used = parser.put(boost::asio::buffer(buffer.data().data(), offered), error);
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
            if (chunked && offered == ChunkFramingLimit)
            {
                if (used == 0)
                {
                    return http::error::header_limit;
                }
                // The rest of what is buffered has not been offered yet.
                continue;
            }
        }

        size_t readable = ReadChunk;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // A deadline is a deadline: what arrived in time (also while the connection waited
            // for a worker) is still read, but nothing that a client keeps sending after it.
            if (!lateBytes)
            {
                boost::system::error_code ignored;
                lateBytes = socket.available(ignored);
            }
            if (*lateBytes == 0)
            {
                return boost::beast::error::timeout;
            }
            readable = std::min(readable, *lateBytes);
        }
        else
        {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!WaitUntilReadable(socket, left, error))
            {
                if (error)
                {
                    return error;
                }
                // Nothing came by the deadline; the next round reads what has come since.
                continue;
            }
        }
        const size_t read = socket.read_some(buffer.prepare(boost::beast::read_size(buffer, readable)), error);
        buffer.commit(read);
        if (lateBytes)
        {
            *lateBytes -= std::min(*lateBytes, read);
        }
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
        if (error && !IsNothingYet(error))
        {
            return error;
        }
    }
}
