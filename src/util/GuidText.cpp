/*
 * Writes the GUID's four 32-bit words as 32 upper-case hexadecimal digits.
 */
#include "util/GuidText.hpp"

#include <cstdint>
#include <cstring>

std::string GuidToString(const void* guid)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    uint32_t words[4];
    std::memcpy(words, guid, sizeof(words));
    std::string text(32, '0');
    for (int word = 0; word < 4; ++word)
    {
        for (int digit = 0; digit < 8; ++digit)
        {
            // Digit 0 takes bits 28 to 31, so each word's highest nibble comes first.
            text[word * 8 + digit] = Digits[(words[word] >> (28 - 4 * digit)) & 0xF];
        }
    }
    return text;
}
