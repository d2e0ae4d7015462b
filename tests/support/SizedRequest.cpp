/*
 * Builds test requests whose header takes an exact number of bytes, and cuts a request into the
 * pieces a client sends. RequestOfHeaderSize first sums the bytes that cannot shrink (the request
 * line and each field's name and CR LF), then spreads what is left over the field values.
 * SplitForArrival answers views into the caller's request, so that text must outlive the pieces.
 */
#include "support/SizedRequest.hpp"

#include <algorithm>
#include <stdexcept>

namespace fixture
{
    std::string RequestOfHeaderSize(std::string_view requestLine, size_t bytes, size_t fields)
    {
        std::string request = std::string(requestLine) + "\r\n";
        std::vector<std::string> names;
        size_t fixed = request.size();
        for (size_t i = 0; i < fields; ++i)
        {
            names.push_back("X" + std::to_string(i) + ": ");
            // The 2 counts the CR LF that ends each field line.
            fixed += names.back().size() + 2;
        }
        if (fixed > bytes)
        {
            throw std::invalid_argument("the request line and field names alone are larger");
        }
        const size_t room = bytes - fixed;
        for (size_t i = 0; i < fields; ++i)
        {
            // The remainder goes one byte each to the first fields: room 10 over 3 fields gives
            // values of 4, 3 and 3 bytes.
            const size_t value = room / fields + (i < room % fields ? 1 : 0);
            request += names[i] + std::string(value, 'v') + "\r\n";
        }
        return request + "\r\n";
    }

    std::vector<std::string_view> SplitForArrival(std::string_view request, Arrival arrival)
    {
        std::vector<std::string_view> pieces;
        while (!request.empty())
        {
            size_t size = request.size();
            if (arrival == Arrival::LinePerSend)
            {
                const size_t end = request.find("\r\n");
                // The last piece has no CR LF after it, so it goes whole.
                size = end == std::string_view::npos ? size : end + 2;
            }
            else if (arrival == Arrival::SmallPieces)
            {
                size = std::min<size_t>(size, 100);
            }
            pieces.push_back(request.substr(0, size));
            request.remove_prefix(size);
        }
        return pieces;
    }

    const char* ArrivalName(Arrival arrival)
    {
        switch (arrival)
        {
        case Arrival::Whole:
            return "whole";
        case Arrival::LinePerSend:
            return "a line per send";
        case Arrival::SmallPieces:
            return "100 bytes per send";
        }
        // Reached only for a value that is none of the listed enumerators.
        return "?";
    }
} // namespace fixture
