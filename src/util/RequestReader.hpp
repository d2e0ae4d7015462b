#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
// GCC 12 takes an optional inside Beast's parser for uninitialised when it inlines the parser.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/parser.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// How long a client has, from the accept, to send its whole request (line, fields and body).
inline constexpr std::chrono::seconds RequestDeadline{10};

// The most bytes of request line and header fields, each counted with its CR LF; the empty line
// that ends the header is not counted.
inline constexpr size_t RequestHeaderLimit = 8192;

// The most bytes that a chunked body's framing may take in one piece: a chunk-size line with its
// extensions, or the last chunk's line with the trailer fields, each counted from the CR LF that
// ends the chunk data before it (when there is one) to the CR LF that ends it (for the trailer,
// the empty line).
inline constexpr size_t ChunkFramingLimit = RequestHeaderLimit;

// Reads one request into the parser, which keeps its body limit. Blocking, but never past the
// deadline: a wait for more bytes ends there with beast::error::timeout. Bytes that had arrived
// by the deadline (the connection waited for a worker) are still read; bytes that keep coming
// after it are not. The header limit is counted here over all reads, so it is exact however the
// bytes arrive: one byte more gives http::error::header_limit; so does framing over
// ChunkFramingLimit. The buffer never holds more than one of these limits and one read beyond
// it. Other failures as Beast's read reports them (end_of_stream when nothing came,
// partial_message, body_limit, ...).
boost::system::error_code ReadRequest(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                      RequestParser& parser, std::chrono::steady_clock::time_point deadline);
