#pragma once

#include <RC/String.hpp>

#include <string_view>

// The characters that a log line never holds raw: U+0000 to U+001F, U+007F and U+0080 to U+009F.
// A line break would end the line early, and the others can reach a terminal as an escape.
constexpr bool IsControlCharacter(char32_t character)
{
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

// The UTF-16 form of text that a client sent (a method, a path, a request target) for a log
// line. It converts as Utf8ToWide does, failing with std::range_error("bad conversion") on
// text that is not UTF-8, except that every control character (U+0000 to U+001F, U+007F and
// U+0080 to U+009F) is written as the percent-encoding of its UTF-8 bytes, "%0A" or
// "%C2%9B", so that a client can neither end a line early nor send the terminal an escape.
// Everything else, "%" included, is left as it is. Safe to call from any number of threads.
RC::StringType ClientTextToWide(std::string_view utf8);
