#include "lua/LogText.hpp"

#include "util/TextConversion.hpp"

#include <RC/Output.hpp>

#include <stdexcept>

namespace
{
    // The length of the sequence that the byte would begin, or 0 for a byte that begins none.
    size_t SequenceLength(unsigned char lead)
    {
        return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    }

    void AppendEscaped(RC::StringType& out, unsigned char byte)
    {
        constexpr char Digits[] = "0123456789ABCDEF";
        out += u"\\x";
        out += static_cast<char16_t>(Digits[byte >> 4]);
        out += static_cast<char16_t>(Digits[byte & 0xF]);
    }
} // namespace

RC::StringType Utf8ToWideEscaped(std::string_view utf8)
{
    try
    {
        return Utf8ToWide(utf8);
    }
    catch (const std::range_error&)
    {
    }
    // Sequence by sequence, so that the valid parts keep their characters.
    RC::StringType out;
    size_t i = 0;
    while (i < utf8.size())
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = SequenceLength(lead);
        if (length > 0 && i + length <= utf8.size())
        {
            try
            {
                out += Utf8ToWide(utf8.substr(i, length));
                i += length;
                continue;
            }
            catch (const std::range_error&)
            {
            }
        }
        AppendEscaped(out, lead);
        ++i;
    }
    return out;
}

void LogFailure(int level, RC::StringViewType format, std::string_view text) noexcept
{
    try
    {
        RC::Output::send(level, format, Utf8ToWideEscaped(text));
    }
    catch (...)
    {
        // Nowhere left to report it.
    }
}
