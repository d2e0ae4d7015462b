/*
 * Walks the text once by index: white space, one sign, then digits up to the first other
 * character, checking before each step that the value still fits in 64 bits.
 */
#include "webserver/UnsignedDecimal.hpp"

#include <limits>

std::optional<uint64_t> ReadUnsignedDecimal(std::string_view text)
{
    size_t at = 0;
    // The C locale's white space, as stoull skips it.
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
    {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size() || text[at] < '0' || text[at] > '9')
    {
        return std::nullopt;
    }
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        // The check runs before multiplying. With value 1844674407370955161, digit 5 gives a bound
        // of 1844674407370955161, which passes and yields the maximum. Digit 6 gives a bound of
        // 1844674407370955160, which fails.
        if (value > (largest - digit) / 10)
        {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? 0 - value : value;
}
