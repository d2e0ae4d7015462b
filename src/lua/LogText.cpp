#include "lua/LogText.hpp"

#include "util/ClientLogText.hpp"
#include "util/TextConversion.hpp"
#include "util/Utf8Sequence.hpp"

#include <RC/Output.hpp>

namespace
{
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
    // Valid text converts a run at a time, up to the next invalid subpart or control
    // character. Each byte of that subpart is escaped: the bytes after its lead are
    // continuation bytes, which begin no sequence either.
    RC::StringType out;
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = begin + utf8.size();
    size_t run = 0;
    size_t at = 0;
    while (at < utf8.size())
    {
        const Utf8Sequence sequence = ReadUtf8Sequence(begin + at, end);
        if (!sequence.valid || IsControlCharacter(sequence.codePoint))
        {
            out += Utf8ToWide(utf8.substr(run, at - run));
            for (size_t i = at; i < at + sequence.length; ++i)
            {
                AppendEscaped(out, begin[i]);
            }
            run = at + sequence.length;
        }
        at += sequence.length;
    }
    out += Utf8ToWide(utf8.substr(run));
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
