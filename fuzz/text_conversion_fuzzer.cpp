// Utf8ToWide and WideToUtf8 against a validator of their own: well-formed text converts to
// exactly the units or bytes that the validator decodes and converts back to the input;
// ill-formed text fails with std::range_error("bad conversion"). The same input bytes are
// read once as UTF-8 and once as UTF-16 units (two bytes each, little-endian).

#include "support/FuzzCheck.hpp"
#include "util/TextConversion.hpp"

#include <cstdint>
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

    // The UTF-16 units of well-formed UTF-8, or nothing.
    std::optional<std::u16string> DecodeUtf8(std::string_view text)
    {
        std::u16string units;
        size_t at = 0;
        while (at < text.size())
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
            if (!range || text.size() - at < static_cast<size_t>(range->Length))
            {
                return std::nullopt;
            }
            char32_t codePoint = range->Length == 1 ? lead : lead & (0x7F >> range->Length);
            for (int i = 1; i < range->Length; ++i)
            {
                const auto byte = static_cast<unsigned char>(text[at + i]);
                const unsigned char first = i == 1 ? range->SecondFirst : 0x80;
                const unsigned char last = i == 1 ? range->SecondLast : 0xBF;
                if (byte < first || byte > last)
                {
                    return std::nullopt;
                }
                codePoint = codePoint << 6 | (byte & 0x3F);
            }
            at += range->Length;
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckDirection("UTF-8 to UTF-16", bytes, DecodeUtf8(bytes), ToWide, ToUtf8);
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
    {
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    CheckDirection("UTF-16 to UTF-8", std::u16string_view(units), EncodeUtf16(units), ToUtf8, ToWide);
    return 0;
}
