#include "util/TextConversion.hpp"

#include "util/Utf8Sequence.hpp"

// The servers log the system's messages through Utf8ToWide; Boost.System gives them in UTF-8 on
// Windows only when asked to, and otherwise in the ANSI code page, whose lines would be lost.
#if defined(_WIN32) && !defined(BOOST_SYSTEM_USE_UTF8)
#error "BOOST_SYSTEM_USE_UTF8 must be defined for Windows"
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace
{
    [[noreturn]] void Fail() { throw std::range_error("bad conversion"); }

    // The number of bytes before the first one with its high bit set, of eight read as one
    // word; `high` holds only those bits and is not zero.
    int AsciiBytesBefore(std::uint64_t high)
    {
        return (std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high)) / 8;
    }
} // namespace

RC::StringType Utf8ToWide(std::string_view utf8)
{
    // No sequence gives more UTF-16 units than it has bytes, so the output is never ahead of
    // the input and the units of any eight bytes still to read fit.
    RC::StringType wide;
    wide.resize(utf8.size());
    char16_t* out = wide.data();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = in + utf8.size();
    while (in < end)
    {
        // Most text is ASCII: eight bytes at a time are widened, and kept up to the first one
        // that is not ASCII.
        while (end - in >= 8)
        {
            std::uint64_t eight = 0;
            std::memcpy(&eight, in, 8);
            for (int i = 0; i < 8; ++i)
            {
                out[i] = in[i];
            }
            const std::uint64_t high = eight & 0x8080808080808080u;
            if (high != 0)
            {
                const int ascii = AsciiBytesBefore(high);
                in += ascii;
                out += ascii;
                break;
            }
            in += 8;
            out += 8;
        }
        if (in == end)
        {
            break;
        }
        if (*in < 0x80)
        {
            *out++ = *in++;
            continue;
        }
        const Utf8Sequence sequence = ReadUtf8Sequence(in, end);
        if (!sequence.valid)
        {
            Fail();
        }
        in += sequence.length;
        if (sequence.codePoint >= 0x10000)
        {
            const char32_t above = sequence.codePoint - 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (above >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (above & 0x3FF));
        }
        else
        {
            *out++ = static_cast<char16_t>(sequence.codePoint);
        }
    }
    wide.resize(static_cast<size_t>(out - wide.data()));
    return wide;
}

RC::StringType Utf8ToWide(const char* utf8) { return utf8 ? Utf8ToWide(std::string_view(utf8)) : RC::StringType(); }

std::string WideToUtf8(RC::StringViewType wide)
{
    std::string utf8;
    utf8.resize(wide.size() * 3);
    auto* out = reinterpret_cast<unsigned char*>(utf8.data());
    const char16_t* in = wide.data();
    const char16_t* end = in + wide.size();
    while (in < end)
    {
        const char32_t unit = *in++;
        if (unit < 0x80)
        {
            *out++ = static_cast<unsigned char>(unit);
        }
        else if (unit < 0x800)
        {
            *out++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
        else if (unit < 0xD800 || unit > 0xDFFF)
        {
            *out++ = static_cast<unsigned char>(0xE0 | (unit >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
        else
        {
            // A surrogate must be a high one followed by a low one; a lone low surrogate and
            // a high surrogate at the end fail as well.
            if (unit > 0xDBFF || in == end || *in < 0xDC00 || *in > 0xDFFF)
            {
                Fail();
            }
            const char32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (*in++ - 0xDC00);
            *out++ = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        }
    }
    utf8.resize(static_cast<size_t>(out - reinterpret_cast<unsigned char*>(utf8.data())));
    return utf8;
}

std::string WideToUtf8(const RC::CharType* wide) { return wide ? WideToUtf8(RC::StringViewType(wide)) : std::string(); }
