#include "util/TextConversion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace std::string_literals;

TEST(TextConversion, RoundTripsEveryEncodedLength)
{
    struct Case
    {
        std::string utf8;
        RC::StringType utf16;
    };
    const std::vector<Case> cases = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC 100", u"\u20AC 100"},
        {"\xEF\xBB\xBF" "bom", u"\uFEFFbom"}, // a byte-order mark is an ordinary character
        {"\xF0\x9F\x9A\x9A truck", u"\U0001F69A truck"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a\0b"s, u"a\0b"s},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(WideToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x9A\x9A").size(), 2u);
}

TEST(TextConversion, CharacterArraysStopAtTheFirstNul)
{
    EXPECT_EQ(Utf8ToWide("ab\0cd"), u"ab");
    EXPECT_EQ(WideToUtf8(u"ab\0cd"), "ab");
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), u"");
}

namespace
{
    // The conversion fails with the range error that the log lines show as "bad conversion".
    template <typename Text>
    void ExpectBadConversion(const Text& text)
    {
        try
        {
            if constexpr (std::is_same_v<Text, std::string>)
            {
                Utf8ToWide(text);
            }
            else
            {
                WideToUtf8(text);
            }
            ADD_FAILURE() << "converted " << testing::PrintToString(text);
        }
        catch (const std::range_error& error)
        {
            EXPECT_STREQ(error.what(), "bad conversion") << testing::PrintToString(text);
        }
    }
} // namespace

TEST(TextConversion, TextThatCannotBeConvertedFailsWholly)
{
    const std::vector<std::string> badUtf8 = {
        "\x80",             // a continuation byte where a sequence begins
        "ok\xBF",           // the same after valid text
        "\xC3",             // cut off by the end
        "\xE2\x82",         // cut off by the end
        "\xE2(\xAC",        // continuation byte missing
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xC0\xAF",         // overlong
        "\xED\xA0\x80",     // an encoded surrogate
    };
    for (const auto& text : badUtf8)
    {
        ExpectBadConversion(text);
    }
    const std::vector<RC::StringType> badUtf16 = {
        u"\xD800x", u"a\xD800", u"\xDC00", u"\xD800\xD800",
        // A high surrogate followed by a unit above the low surrogates.
        u"\xD800\xE000", u"\xDBFF\xFFFF",
    };
    for (const auto& text : badUtf16)
    {
        ExpectBadConversion(text);
    }
}

// ASCII is read eight bytes at a time: a character of every other length, and a byte that
// is no UTF-8, at each place in and around such a block.
TEST(TextConversion, AsciiAroundOtherTextAtEveryOffset)
{
    struct Inner
    {
        std::string utf8;
        RC::StringType utf16;
    };
    const std::vector<Inner> inners = {
        {"\xC3\xA9", u"\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"}, {"\xF0\x9F\x9A\x9A", u"\U0001F69A"}};
    for (size_t before = 0; before <= 17; ++before)
    {
        for (const size_t after : {0, 1, 7, 8, 9})
        {
            for (const auto& inner : inners)
            {
                const std::string text = std::string(before, 'a') + inner.utf8 + std::string(after, 'b');
                EXPECT_EQ(Utf8ToWide(text), RC::StringType(before, u'a') + inner.utf16 + RC::StringType(after, u'b'))
                    << testing::PrintToString(text);
            }
            ExpectBadConversion(std::string(before, 'a') + "\xFF" + std::string(after, 'b'));
            ExpectBadConversion(std::string(before, 'a') + "\xE2\x82" + std::string(after, 'b'));
        }
    }
}

TEST(TextConversion, ConcurrentCallsAreIndependent)
{
    std::vector<std::thread> threads;
    std::vector<bool> ok(4, true);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([t, &ok] {
            const std::string text = std::string(100 + t, 'a' + t) + "\xE2\x82\xAC\xF0\x9F\x9A\x9A";
            for (int i = 0; i < 2000; ++i)
            {
                if (WideToUtf8(Utf8ToWide(text)) != text)
                {
                    ok[t] = false;
                }
                try
                {
                    Utf8ToWide("\xC3");
                    ok[t] = false;
                }
                catch (const std::range_error&)
                {
                }
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(ok, std::vector<bool>(4, true));
}
