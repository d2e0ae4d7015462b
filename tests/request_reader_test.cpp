// The reader that both servers use: the limits on a chunked body's framing, the bound on what it
// buffers, and the deadline against clients that never pause.

#include "util/RequestReader.hpp"

#include "support/ManagementServer.hpp"
#include "support/RawConnection.hpp"
#include "support/SizedRequest.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/socket.h>

namespace
{
    namespace http = boost::beast::http;
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    constexpr std::string_view ChunkedHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

    // A chunk-size line of one byte of data whose extension makes it `bytes` long with its CR LF.
    std::string SizeLine(size_t bytes) { return "1;" + std::string(bytes - 4, 'x') + "\r\n"; }

    struct Read
    {
        boost::system::error_code error;
        std::string body;
        size_t buffered = 0;
        Clock::duration elapsed{};
    };

    // Hands the request to the reader from another thread, piece by piece as the arrival says,
    // while the reader reads.
    Read ReadSent(std::string request, fixture::Arrival arrival, Clock::duration deadline = 10s)
    {
        boost::asio::io_context context;
        auto [client, socket] = fixture::Connect(context);
        std::thread sender([&client, &request, arrival] {
            for (const auto piece : fixture::SplitForArrival(request, arrival))
            {
                if (!client.TrySend(piece, Clock::now() + 10s))
                {
                    return;
                }
            }
        });
        boost::beast::flat_buffer buffer;
        RequestParser parser;
        Read read;
        const auto start = Clock::now();
        read.error = ReadRequest(socket, buffer, parser, start + deadline);
        read.elapsed = Clock::now() - start;
        read.buffered = buffer.size();
        if (!read.error)
        {
            read.body = parser.get().body();
        }
        // Ends the sending of a request that was refused before it was all read.
        socket.close();
        sender.join();
        return read;
    }
} // namespace

// Each piece of a chunked body's framing may take 8,192 bytes, counted from the CR LF that ends
// the chunk data before it to the CR LF that ends it; one byte more is refused like a header
// over its limit, however the bytes arrive.
TEST(RequestReader, ChunkFramingLimitIsExactHoweverTheBytesArrive)
{
    const auto firstLine = [](size_t bytes) { return std::string(ChunkedHead) + SizeLine(bytes) + "A\r\n0\r\n\r\n"; };
    // The CR LF that ends the first chunk's data belongs to the second line's count.
    const auto laterLine = [](size_t bytes) {
        return std::string(ChunkedHead) + "1\r\nA\r\n" + SizeLine(bytes - 2) + "B\r\n0\r\n\r\n";
    };
    // The last chunk's line and the trailer count together, with the empty line that ends them.
    const auto trailer = [](size_t bytes) {
        const std::string fixed = "\r\n0\r\nX-T: \r\n\r\n";
        return std::string(ChunkedHead) + "1\r\nA\r\n0\r\nX-T: " + std::string(bytes - fixed.size(), 't') + "\r\n\r\n";
    };
    const struct
    {
        const char* name;
        std::function<std::string(size_t)> request;
        std::string body;
    } shapes[] = {
        {"first chunk-size line", firstLine, "A"},
        {"later chunk-size line", laterLine, "AB"},
        {"last chunk with its trailer", trailer, "A"},
    };
    for (const auto& shape : shapes)
    {
        for (const auto arrival : {fixture::Arrival::Whole, fixture::Arrival::LinePerSend, fixture::Arrival::SmallPieces})
        {
            // Written out, so that a limit that drifted from 8,192 fails here.
            for (const size_t bytes : {8192, 8193})
            {
                SCOPED_TRACE(fmt::format("{}, {} bytes, {}", shape.name, bytes, fixture::ArrivalName(arrival)));
                const auto read = ReadSent(shape.request(bytes), arrival);
                if (bytes == 8192)
                {
                    EXPECT_FALSE(read.error) << read.error.message();
                    EXPECT_EQ(read.body, shape.body);
                }
                else
                {
                    EXPECT_EQ(read.error, http::error::header_limit);
                }
            }
        }
    }
}

// Framing that never ends is refused once it passes the limit, and the reader never holds more
// than the limit and one read beyond it, however much the client sends.
TEST(RequestReader, EndlessFramingIsRefusedWithinABoundedBuffer)
{
    const std::string filler(1 << 20, 'x');
    const struct
    {
        const char* name;
        std::string request;
    } shapes[] = {
        {"extension", std::string(ChunkedHead) + "1;" + filler},
        {"trailer field", std::string(ChunkedHead) + "0\r\nX-T: " + filler},
        {"trailer of many fields", [] {
             std::string request(ChunkedHead);
             request += "0\r\n";
             while (request.size() < (1u << 20))
             {
                 request += "X-T: t\r\n";
             }
             return request;
         }()},
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const auto read = ReadSent(shape.request, fixture::Arrival::Whole);
        EXPECT_EQ(read.error, http::error::header_limit);
        EXPECT_LE(read.buffered, ChunkFramingLimit + 65536);
    }
}

// A request that was whole by its deadline is read after it, as when it waited for a worker;
// a client that keeps sending is cut at the deadline, although bytes keep coming.
TEST(RequestReader, TheDeadlineHoldsAgainstAClientThatNeverPauses)
{
    {
        boost::asio::io_context context;
        auto [client, socket] = fixture::Connect(context);
        client.Send("GET /waited HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
        boost::beast::flat_buffer buffer;
        RequestParser parser;
        EXPECT_FALSE(ReadRequest(socket, buffer, parser, Clock::now() - 1s));
        EXPECT_EQ(parser.get().body(), "ok");
    }

    boost::asio::io_context context;
    auto [client, socket] = fixture::Connect(context);
    std::thread sender([&client] {
        // One-byte chunks with an extension just under the limit: every line is allowed, and the
        // body grows by a byte per 8 KiB, so only the deadline ends it.
        // Sent a megabyte a time, faster than the reader takes it, so bytes are always waiting.
        std::string block;
        while (block.size() < (1u << 20))
        {
            block += SizeLine(ChunkFramingLimit - 3) + "A\r\n";
        }
        if (client.TrySend(std::string(ChunkedHead), Clock::now() + 30s))
        {
            const auto until = Clock::now() + 30s;
            while (Clock::now() < until && client.TrySend(block, until))
            {
            }
        }
    });
    boost::beast::flat_buffer buffer;
    RequestParser parser;
    const auto start = Clock::now();
    const auto error = ReadRequest(socket, buffer, parser, start + 500ms);
    const auto elapsed = Clock::now() - start;
    socket.close();
    sender.join();
    EXPECT_EQ(error, boost::beast::error::timeout);
    // What had arrived by the deadline is still read; that is a moment's work, not more sending.
    EXPECT_LT(elapsed, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    EXPECT_GT(parser.get().body().size(), 0u);
}

// What is buffered beyond one offer of framing is offered next, without waiting for the socket:
// a long chunk-size line and a few small chunks, sent together, are all buffered when the first
// full offer ends, at each place within a small chunk as the line's length varies.
TEST(RequestReader, ABufferLongerThanOneOfferIsReadWithoutWaiting)
{
    for (size_t lineBytes = 8000; lineBytes <= 8005; ++lineBytes)
    {
        for (const size_t chunks : {40, 60})
        {
            SCOPED_TRACE(fmt::format("a line of {} bytes, {} chunks", lineBytes, chunks));
            std::string request = std::string(ChunkedHead) + SizeLine(lineBytes) + "A\r\n";
            std::string body = "A";
            for (size_t i = 0; i < chunks; ++i)
            {
                request += "1\r\nB\r\n";
                body += 'B';
            }
            request += "0\r\n\r\n";
            // Every byte is there long before this deadline; a reader that waited for more would
            // go on only once it had passed.
            constexpr auto Deadline = 5s;
            const auto read = ReadSent(request, fixture::Arrival::Whole, Deadline);
            EXPECT_FALSE(read.error) << read.error.message();
            EXPECT_EQ(read.body, body);
            EXPECT_LT(read.elapsed, Deadline / 2)
                << std::chrono::duration_cast<std::chrono::milliseconds>(read.elapsed).count() << " ms";
        }
    }
}

// Once the deadline has passed, the reader takes what had arrived by then and one read more at
// most, though the client keeps the socket full the whole time.
TEST(RequestReader, PastTheDeadlineOnlyWhatHadArrivedIsRead)
{
    boost::asio::io_context context;
    auto [client, socket] = fixture::Connect(context);
    // What has arrived can be no more than the receive buffer holds. Its size is read from the
    // system itself: Asio halves what Linux reports, which is twice what was asked for.
    socket.set_option(boost::asio::socket_base::receive_buffer_size(128 * 1024));
    int receiveBuffer = 0;
    socklen_t optionSize = sizeof(receiveBuffer);
    ASSERT_EQ(::getsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optionSize), 0);
    // One-byte chunks: the parser takes far longer over them than the client takes to send them.
    constexpr std::string_view Chunk = "1\r\nA\r\n";
    std::string block;
    while (block.size() < (1u << 20))
    {
        block += Chunk;
    }
    // The socket holds bytes before the reader begins: whole chunks, so that the blocks the
    // sender goes on with continue the framing.
    client.Send(std::string(ChunkedHead) + block.substr(0, 64 * 1024 / Chunk.size() * Chunk.size()));
    std::thread sender([&client, &block] {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until && client.TrySend(block, until))
        {
        }
    });
    boost::beast::flat_buffer buffer;
    RequestParser parser;
    const auto error = ReadRequest(socket, buffer, parser, Clock::now() - 1s);
    // Each byte of the body took one chunk; what is buffered was read but not parsed.
    const size_t read = ChunkedHead.size() + parser.get().body().size() * Chunk.size() + buffer.size();
    socket.close();
    sender.join();
    EXPECT_EQ(error, boost::beast::error::timeout) << error.message();
    EXPECT_GT(parser.get().body().size(), 0u);
    EXPECT_LE(read, static_cast<size_t>(receiveBuffer) + 65536 + Chunk.size()) << "receive buffer " << receiveBuffer;
}
