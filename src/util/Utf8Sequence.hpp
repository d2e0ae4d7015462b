#pragma once

#include <cstddef>

// One step of reading UTF-8, shared by the strict conversion, the repair and the escaped log
// form, so that all three agree on what is valid and on where an invalid sequence ends.

// What begins at a position of the text: a well-formed sequence with its code point, or the
// maximal subpart of an ill-formed one as the WHATWG Encoding Standard reads it. That is the
// lead byte with the continuation bytes that still fit the narrowed ranges (E0 needs A0 to BF
// next, ED 80 to 9F, F0 90 to BF, F4 80 to 8F, which refuse overlong forms, surrogates and
// code points beyond U+10FFFF), or one byte alone: C0, C1, F5 to FF and a continuation byte
// begin no sequence. Reading goes on after the subpart, at the byte that broke it; the bytes
// inside it after the lead are continuation bytes, which could begin no sequence anyway.
struct Utf8Sequence
{
    bool valid;
    unsigned length;     // bytes, at least 1
    char32_t codePoint;  // of a valid sequence only
};

// `at` is before `end`.
inline Utf8Sequence ReadUtf8Sequence(const unsigned char* at, const unsigned char* end) noexcept
{
    const unsigned lead = at[0];
    if (lead < 0x80)
    {
        return {true, 1, lead};
    }
    unsigned continuations = 0;
    unsigned lowest = 0x80;
    unsigned highest = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        continuations = 1;
        codePoint = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        continuations = 2;
        codePoint = lead & 0x0F;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        continuations = 3;
        codePoint = lead & 0x07;
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
    {
        return {false, 1, 0};
    }
    const auto available = static_cast<size_t>(end - at) - 1;
    for (unsigned i = 1; i <= continuations; ++i)
    {
        if (i > available || at[i] < lowest || at[i] > highest)
        {
            return {false, i, 0};
        }
        codePoint = codePoint << 6 | (at[i] & 0x3F);
        lowest = 0x80;
        highest = 0xBF;
    }
    return {true, continuations + 1, codePoint};
}
