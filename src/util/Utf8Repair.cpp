#include "util/Utf8Repair.hpp"

namespace
{
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";

    // The continuation bytes a lead byte needs, with the range its first one must lie in;
    // the narrowed ranges refuse overlong forms, surrogates and code points beyond U+10FFFF.
    struct Lead
    {
        int continuations;
        int lowest;
        int highest;
    };

    Lead LeadOf(unsigned char byte)
    {
        if (byte >= 0xC2 && byte <= 0xDF)
        {
            return {1, 0x80, 0xBF};
        }
        if (byte >= 0xE0 && byte <= 0xEF)
        {
            return {2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF};
        }
        if (byte >= 0xF0 && byte <= 0xF4)
        {
            return {3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF};
        }
        // ASCII and bytes that begin no sequence.
        return {0, 0, 0};
    }

    // The length of the valid prefix of the sequence that begins at `start`: the whole
    // sequence when it is valid, else the bytes that a strict decoder takes before it fails.
    size_t ValidPrefix(std::string_view text, size_t start, const Lead& lead)
    {
        size_t length = 1;
        int lowest = lead.lowest;
        int highest = lead.highest;
        while (length <= static_cast<size_t>(lead.continuations) && start + length < text.size())
        {
            const int byte = static_cast<unsigned char>(text[start + length]);
            if (byte < lowest || byte > highest)
            {
                break;
            }
            lowest = 0x80;
            highest = 0xBF;
            ++length;
        }
        return length;
    }
} // namespace

std::string RepairUtf8(std::string_view text)
{
    std::string repaired;
    repaired.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
        {
            repaired += static_cast<char>(byte);
            ++i;
            continue;
        }
        const Lead lead = LeadOf(byte);
        if (lead.continuations == 0)
        {
            repaired += Replacement;
            ++i;
            continue;
        }
        const size_t length = ValidPrefix(text, i, lead);
        if (length == static_cast<size_t>(lead.continuations) + 1)
        {
            repaired += text.substr(i, length);
        }
        else
        {
            // The byte that broke the sequence is looked at again as a possible lead.
            repaired += Replacement;
        }
        i += length;
    }
    return repaired;
}
