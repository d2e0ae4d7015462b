#include "util/TextConversion.hpp"

#include <stdexcept>

namespace
{
    [[noreturn]] void Fail() { throw std::range_error("bad conversion"); }

    bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
} // namespace

RC::StringType Utf8ToWide(std::string_view utf8)
{
    RC::StringType wide;
    wide.resize(utf8.size());
    char16_t* out = wide.data();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = in + utf8.size();
    while (in < end)
    {
        const unsigned char lead = *in;
        if (lead < 0x80)
        {
            *out++ = lead;
            ++in;
            continue;
        }
        char32_t codePoint = 0;
        int continuations = 0;
        char32_t smallest = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            codePoint = lead & 0x1F;
            continuations = 1;
            smallest = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            codePoint = lead & 0x0F;
            continuations = 2;
            smallest = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            codePoint = lead & 0x07;
            continuations = 3;
            smallest = 0x10000;
        }
        else
        {
            // A continuation byte, an overlong two-byte lead or a lead beyond U+10FFFF.
            Fail();
        }
        if (end - in <= continuations)
        {
            Fail();
        }
        for (int i = 1; i <= continuations; ++i)
        {
            if (!IsContinuation(in[i]))
            {
                Fail();
            }
            codePoint = (codePoint << 6) | (in[i] & 0x3F);
        }
        // Overlong forms, UTF-8-encoded surrogates and code points above U+10FFFF are refused.
        if (codePoint < smallest || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        {
            Fail();
        }
        in += continuations + 1;
        if (codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        }
        else
        {
            *out++ = static_cast<char16_t>(codePoint);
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
