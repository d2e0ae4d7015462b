#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fixture
{
    // A request whose request line and header fields, each counted with its CR LF, take exactly
    // `bytes`; the empty line that ends the header follows. The `fields` fields share the room
    // that the request line leaves.
    std::string RequestOfHeaderSize(std::string_view requestLine, size_t bytes, size_t fields);

    // Ways to hand a request to the socket: whole, one line per send, or 100 bytes per send.
    enum class Arrival
    {
        Whole,
        LinePerSend,
        SmallPieces,
    };
    std::vector<std::string_view> SplitForArrival(std::string_view request, Arrival arrival);
    const char* ArrivalName(Arrival arrival);
} // namespace fixture
