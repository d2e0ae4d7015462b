#include "util/ClientLogText.hpp"

#include "util/TextConversion.hpp"

#include <algorithm>

namespace
{
    void AppendPercentByte(RC::StringType& out, unsigned byte)
    {
        constexpr char Digits[] = "0123456789ABCDEF";
        out += u'%';
        out += static_cast<char16_t>(Digits[byte >> 4]);
        out += static_cast<char16_t>(Digits[byte & 0xF]);
    }
} // namespace

RC::StringType ClientTextToWide(std::string_view utf8)
{
    RC::StringType wide = Utf8ToWide(utf8);
    // Surrogates lie far above the control characters, so a UTF-16 unit in their ranges is the
    // character itself and is tested as one. Almost no text has a control character. A look at
    // every unit with no early way out is one that the compiler makes several units at a time.
    unsigned controls = 0;
    for (const char16_t unit : wide)
    {
        controls |= IsControlCharacter(unit);
    }
    if (controls == 0)
    {
        return wide;
    }
    const auto firstControl = std::find_if(wide.begin(), wide.end(), IsControlCharacter);
    RC::StringType escaped(wide.begin(), firstControl);
    escaped.reserve(wide.size() + 8);
    for (auto unit = firstControl; unit != wide.end(); ++unit)
    {
        if (!IsControlCharacter(*unit))
        {
            escaped += *unit;
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8: the second byte is the code point.
        if (*unit >= 0x80)
        {
            AppendPercentByte(escaped, 0xC2);
        }
        AppendPercentByte(escaped, *unit);
    }
    return escaped;
}
