// Utf8ToWide and WideToUtf8 against a validator of their own: well-formed text converts to
// exactly the units or bytes that the validator decodes and converts back to the input;
// ill-formed text fails with std::range_error("bad conversion"). The same input bytes are
// read once as UTF-8 and once as UTF-16 units (two bytes each, little-endian).
//
// The other readers of UTF-8 against the same validator and against Utf8ToWide: RepairUtf8
// puts one U+FFFD for each maximal invalid subpart and gives text that always converts,
// Utf8ToWideEscaped writes each byte of a control character and each byte that begins no
// valid sequence as \xHH, and ClientTextToWide converts as Utf8ToWide does but percent-encodes
// the control characters.

#include "lua/LogText.hpp"
#include "support/FuzzCheck.hpp"
#include "util/ClientLogText.hpp"
#include "util/TextConversion.hpp"
#include "util/Utf8Repair.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{
    // The well-formed UTF-8 byte sequences as the Unicode standard tabulates them: for each
    // range of lead bytes, the range of the second byte; later bytes are 80 to BF.
    struct LeadRange
    {
        unsigned char LeadFirst, LeadLast, SecondFirst, SecondLast;
        int Length;
    };
    constexpr LeadRange WellFormed[] = {
        {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };

    // What begins at `at`: a well-formed sequence with its code point, or the longest prefix
    // of one that is there (at least one byte) with no code point.
    struct Sequence
    {
        size_t length;
        std::optional<char32_t> codePoint;
    };

    Sequence SequenceAt(std::string_view text, size_t at)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        const LeadRange* range = nullptr;
        for (const auto& candidate : WellFormed)
        {
            if (lead >= candidate.LeadFirst && lead <= candidate.LeadLast)
            {
                range = &candidate;
            }
        }
        if (!range)
        {
            return {1, std::nullopt};
        }
        char32_t codePoint = range->Length == 1 ? lead : lead & (0x7F >> range->Length);
        for (int i = 1; i < range->Length; ++i)
        {
            if (at + i == text.size())
            {
                return {static_cast<size_t>(i), std::nullopt};
            }
            const auto byte = static_cast<unsigned char>(text[at + i]);
            const unsigned char first = i == 1 ? range->SecondFirst : 0x80;
            const unsigned char last = i == 1 ? range->SecondLast : 0xBF;
            if (byte < first || byte > last)
            {
                return {static_cast<size_t>(i), std::nullopt};
            }
            codePoint = codePoint << 6 | (byte & 0x3F);
        }
        return {static_cast<size_t>(range->Length), codePoint};
    }

    void AppendUtf16(std::u16string& units, char32_t codePoint)
    {
        if (codePoint < 0x10000)
        {
            units += static_cast<char16_t>(codePoint);
        }
        else
        {
            units += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        }
    }

    // The UTF-16 units of well-formed UTF-8, or nothing.
    std::optional<std::u16string> DecodeUtf8(std::string_view text)
    {
        std::u16string units;
        for (size_t at = 0; at < text.size();)
        {
            const Sequence sequence = SequenceAt(text, at);
            if (!sequence.codePoint)
            {
                return std::nullopt;
            }
            AppendUtf16(units, *sequence.codePoint);
            at += sequence.length;
        }
        return units;
    }

    // The text with one U+FFFD for each longest prefix of a well-formed sequence that is not
    // a whole one, and for each byte that begins none.
    std::string Repaired(std::string_view text)
    {
        std::string repaired;
        for (size_t at = 0; at < text.size();)
        {
            const Sequence sequence = SequenceAt(text, at);
            repaired += sequence.codePoint ? text.substr(at, sequence.length) : "\xEF\xBF\xBD";
            at += sequence.length;
        }
        return repaired;
    }

    bool IsControl(char32_t character) { return character <= 0x1F || (character >= 0x7F && character <= 0x9F); }

    // The units of the well-formed sequences but the control characters, and \xHH for each
    // byte of a control character and for a byte that begins no sequence; the text is read on
    // at the next byte then.
    std::u16string Escaped(std::string_view text)
    {
        constexpr char Digits[] = "0123456789ABCDEF";
        std::u16string units;
        for (size_t at = 0; at < text.size();)
        {
            const Sequence sequence = SequenceAt(text, at);
            if (sequence.codePoint && !IsControl(*sequence.codePoint))
            {
                AppendUtf16(units, *sequence.codePoint);
                at += sequence.length;
                continue;
            }
            const size_t escapedBytes = sequence.codePoint ? sequence.length : 1;
            for (const auto end = at + escapedBytes; at < end; ++at)
            {
                const auto byte = static_cast<unsigned char>(text[at]);
                units += u"\\x";
                units += static_cast<char16_t>(Digits[byte >> 4]);
                units += static_cast<char16_t>(Digits[byte & 0xF]);
            }
        }
        return units;
    }

    // The UTF-8 bytes of well-formed UTF-16 (every high surrogate followed by a low one, no
    // low surrogate alone), or nothing.
    std::optional<std::string> EncodeUtf16(std::u16string_view units)
    {
        std::string bytes;
        for (size_t at = 0; at < units.size(); ++at)
        {
            char32_t codePoint = units[at];
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
            {
                return std::nullopt;
            }
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF)
            {
                if (at + 1 == units.size() || units[at + 1] < 0xDC00 || units[at + 1] > 0xDFFF)
                {
                    return std::nullopt;
                }
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10 | (units[++at] - 0xDC00));
            }
            const int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
            constexpr unsigned char LengthMarks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
            char sequence[4];
            for (int i = length - 1; i > 0; --i)
            {
                sequence[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
                codePoint >>= 6;
            }
            sequence[0] = static_cast<char>(LengthMarks[length] | codePoint);
            bytes.append(sequence, static_cast<size_t>(length));
        }
        return bytes;
    }

    template <typename Call>
    auto Converted(Call&& call) -> std::optional<decltype(call())>
    {
        try
        {
            return call();
        }
        catch (const std::range_error& error)
        {
            FUZZ_CHECK(std::strcmp(error.what(), "bad conversion") == 0, "the failure says \"%s\"", error.what());
            return std::nullopt;
        }
    }

    // One direction: the conversion against the validator, the way back for valid input, and
    // the character-array form, which converts up to the first NUL.
    template <typename View, typename Expected, typename Convert, typename ConvertBack>
    void CheckDirection(const char* direction, View text, const Expected& expected, Convert convert,
                        ConvertBack convertBack)
    {
        const auto converted = Converted([&] { return convert(text); });
        FUZZ_CHECK(converted.has_value() == expected.has_value(), "%s: the validator %s the input, the conversion %s it",
                   direction, expected ? "accepts" : "refuses", converted ? "converts" : "refuses");
        if (converted)
        {
            FUZZ_CHECK(*converted == *expected, "%s: the conversion gives %zu units, the validator %zu", direction,
                       converted->size(), expected->size());
            const auto back = Converted([&] { return convertBack(*converted); });
            FUZZ_CHECK(back && *back == text, "%s: valid input does not convert back to itself", direction);
        }
        const std::basic_string<typename View::value_type> terminated(text);
        const auto untilNul = Converted([&] { return convert(terminated.c_str()); });
        const auto prefix = Converted([&] { return convert(text.substr(0, text.find(typename View::value_type{}))); });
        FUZZ_CHECK(untilNul == prefix, "%s: the character-array form differs from the text up to its first NUL",
                   direction);
    }

    const auto ToWide = [](const auto& text) { return Utf8ToWide(text); };
    const auto ToUtf8 = [](const auto& text) { return WideToUtf8(text); };

    // The readers of UTF-8 that must agree with Utf8ToWide and with the validator.
    void CheckOtherReaders(std::string_view bytes, const std::optional<std::u16string>& expected)
    {
        const auto converted = Converted([&] { return Utf8ToWide(bytes); });

        const std::string repaired = RepairUtf8(bytes);
        FUZZ_CHECK(repaired == Repaired(bytes), "the repair differs from one U+FFFD per maximal invalid subpart");
        FUZZ_CHECK(Converted([&] { return Utf8ToWide(repaired); }), "repaired text does not convert");
        FUZZ_CHECK(!expected || repaired == bytes, "the repair changes valid text");

        const std::u16string escaped = Utf8ToWideEscaped(bytes);
        FUZZ_CHECK(escaped == Escaped(bytes),
                   "the escaped form differs from \\xHH for each byte of a control character or that begins no sequence");
        FUZZ_CHECK(std::none_of(escaped.begin(), escaped.end(), IsControl),
                   "the escaped form leaves a control character");
        FUZZ_CHECK(!converted || std::any_of(converted->begin(), converted->end(), IsControl) ||
                       escaped == *converted,
                   "the escaped form of convertible text without a control character differs from Utf8ToWide");

        const auto clientText = Converted([&] { return ClientTextToWide(bytes); });
        FUZZ_CHECK(clientText.has_value() == converted.has_value(), "ClientTextToWide %s where Utf8ToWide %s",
                   clientText ? "converts" : "refuses", converted ? "converts" : "refuses");
        if (clientText)
        {
            FUZZ_CHECK(std::none_of(clientText->begin(), clientText->end(), IsControl),
                       "ClientTextToWide leaves a control character");
            // Each control character as the percent-encoding of its UTF-8 bytes.
            std::u16string percentEncoded;
            for (const char16_t unit : *converted)
            {
                if (!IsControl(unit))
                {
                    percentEncoded += unit;
                    continue;
                }
                for (const char byte : WideToUtf8(std::u16string_view(&unit, 1)))
                {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(byte));
                    percentEncoded.append(hex, hex + 3);
                }
            }
            FUZZ_CHECK(*clientText == percentEncoded,
                       "ClientTextToWide differs from Utf8ToWide with its controls percent-encoded");
            FUZZ_CHECK(std::any_of(converted->begin(), converted->end(), IsControl) || *clientText == *converted,
                       "ClientTextToWide changes text without a control character");
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = DecodeUtf8(bytes);
    CheckDirection("UTF-8 to UTF-16", bytes, decoded, ToWide, ToUtf8);
    CheckOtherReaders(bytes, decoded);
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
    {
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    CheckDirection("UTF-16 to UTF-8", std::u16string_view(units), EncodeUtf16(units), ToUtf8, ToWide);
    return 0;
}
