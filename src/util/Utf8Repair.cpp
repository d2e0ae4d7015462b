/*
 * Copies the text in valid runs: ASCII bytes are skipped, other sequences are read by
 * ReadUtf8Sequence, and each invalid subpart ends the pending run, which is appended before one
 * U+FFFD.
 */
#include "util/Utf8Repair.hpp"

#include "util/Utf8Sequence.hpp"

std::string RepairUtf8(std::string_view text)
{
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string repaired;
    repaired.reserve(text.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    // Valid text is copied a run at a time, up to the next invalid subpart.
    size_t run = 0;
    size_t at = 0;
    while (at < text.size())
    {
        if (begin[at] < 0x80)
        {
            ++at;
            continue;
        }
        const Utf8Sequence sequence = ReadUtf8Sequence(begin + at, end);
        if (!sequence.valid)
        {
            repaired.append(text, run, at - run);
            repaired += Replacement;
            // The subpart's bytes are dropped: for F0 41 its length is 1, so 41 is read next and
            // kept.
            run = at + sequence.length;
        }
        at += sequence.length;
    }
    repaired.append(text, run);
    return repaired;
}
