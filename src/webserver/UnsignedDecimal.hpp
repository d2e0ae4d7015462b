#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads a number the way the standard library's stoull does in base 10: leading white space,
// one optional '+' or '-', then the digits up to the first other character; the rest is
// ignored. A '-' negates modulo 2^64, so "-1" is the largest value. Nothing when there is no
// digit in that place or the number does not fit in 64 bits.
std::optional<uint64_t> ReadUnsignedDecimal(std::string_view text);
