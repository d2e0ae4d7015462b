// The two forms of text for log lines: text a client sent, with its control characters
// percent-encoded, and any text at all, with its control characters and the bytes that are no
// UTF-8 written as \xHH.

#include "lua/LogText.hpp"
#include "util/ClientLogText.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
    struct LogTextCase
    {
        std::string text;
        RC::StringType logged;
    };

    TEST(ClientLogText, ControlCharactersArePercentEncoded)
    {
        const std::vector<LogTextCase> cases = {
            {"", u""},
            {"/plain/path?q=1&r=%41", u"/plain/path?q=1&r=%41"}, // a "%" of the text stays
            {"\n", u"%0A"},
            {"\r\n", u"%0D%0A"},
            {"\t", u"%09"},
            {"\x1B[31m", u"%1B[31m"},
            {"\x1F \x7F~", u"%1F %7F~"}, // the ends of the C0 range and DEL; space and ~ are text
            {"\0"s, u"%00"},
            {"a\0b"s, u"a%00b"},
            {"\xC2\x80", u"%C2%80"}, // the C1 range, as its two UTF-8 bytes
            {"\xC2\x9B", u"%C2%9B"},
            {"\xC2\x9F", u"%C2%9F"},
            {"\xC2\xA0\xC3\xA9", u"\u00A0\u00E9"}, // just past the C1 range
            {"\xE2\x80\xA8\xF0\x9F\x9A\x9A", u"\u2028\U0001F69A"},
            {"/a\n[3] [Host] forged\r\x1B[31mred", u"/a%0A[3] [Host] forged%0D%1B[31mred"},
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ(ClientTextToWide(c.text), c.logged) << testing::PrintToString(c.text);
        }
    }

    TEST(ClientLogText, TextThatIsNoUtf8FailsAsUtf8ToWideDoes)
    {
        // An overlong newline is no newline: it fails with the rest.
        for (const std::string text : {"\xFF", "/a\n\xC3", "\xC0\x8A", "\xE0\x80\x8A", "ok\xED\xA0\x80"})
        {
            try
            {
                ClientTextToWide(text);
                ADD_FAILURE() << "converted " << testing::PrintToString(text);
            }
            catch (const std::range_error& error)
            {
                EXPECT_STREQ(error.what(), "bad conversion") << testing::PrintToString(text);
            }
        }
    }

    TEST(EscapedLogText, EachByteOfAnInvalidSequenceOrAControlCharacterIsEscaped)
    {
        const std::vector<LogTextCase> cases = {
            {"", u""},
            {"caf\xC3\xA9 \xF0\x9F\x9A\x9A \xC2\xA0~"s, u"caf\u00E9 \U0001F69A \u00A0~"s},
            // Control characters are escaped as their UTF-8 bytes, so the text stays on one line.
            {"a\0b"s, u"a\\x00b"},
            {"refused /a\r\n[3] [Host] forged\x1B[31m", u"refused /a\\x0D\\x0A[3] [Host] forged\\x1B[31m"},
            {"\t\x1F\x7F", u"\\x09\\x1F\\x7F"},
            {"\xC2\x80\xC2\x9F", u"\\xC2\\x80\\xC2\\x9F"},
            {"\xFF\n\xC3", u"\\xFF\\x0A\\xC3"},
            {"\xFF", u"\\xFF"},
            {"\x80\xBF", u"\\x80\\xBF"},
            {"ok\xC3", u"ok\\xC3"},
            {"\xE2\x82x", u"\\xE2\\x82x"},
            {"\xE2\x82\xC3\xA9", u"\\xE2\\x82\u00E9"},
            // Cut short just before a whole sequence: the next lead is read as one.
            {"\xF0\x9F\x9A\xF0\x9F\x9A\x9A", u"\\xF0\\x9F\\x9A\U0001F69A"},
            {"\xC0\xAF", u"\\xC0\\xAF"},
            {"\xE0\x9F\xBF", u"\\xE0\\x9F\\xBF"},
            {"\xED\xA0\x80", u"\\xED\\xA0\\x80"},
            {"\xF0\x8F\xBF\xBF", u"\\xF0\\x8F\\xBF\\xBF"},
            {"\xF4\x90\x80\x80", u"\\xF4\\x90\\x80\\x80"},
            {"\xF5\x80\x80\x80", u"\\xF5\\x80\\x80\\x80"},
            {"\xF8\x88\x80\x80\x80", u"\\xF8\\x88\\x80\\x80\\x80"},
            {"ab\xFF" "cd\xE2(\xAC", u"ab\\xFFcd\\xE2(\\xAC"},
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ(Utf8ToWideEscaped(c.text), c.logged) << testing::PrintToString(c.text);
        }
    }
} // namespace
