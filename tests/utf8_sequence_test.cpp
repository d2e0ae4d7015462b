// The one step of reading UTF-8 that the strict conversion, the repair and the escaped log form
// share: a text given as a view ends where the view ends, also inside a sequence whose next
// bytes lie in memory just beyond it.

#include "lua/LogText.hpp"
#include "util/TextConversion.hpp"
#include "util/Utf8Repair.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

namespace
{
    TEST(Utf8Sequence, AViewThatEndsInsideASequenceEndsThere)
    {
        const struct
        {
            std::string_view cut; // the bytes beyond the view would complete the sequence
            std::string_view repaired;
            std::u16string_view escaped;
        } cases[] = {
            {std::string_view("ok\xC3\xA9", 3), "ok\xEF\xBF\xBD", u"ok\\xC3"},
            {std::string_view("\xE2\x82\xAC", 1), "\xEF\xBF\xBD", u"\\xE2"},
            {std::string_view("a\xE2\x82\xAC", 3), "a\xEF\xBF\xBD", u"a\\xE2\\x82"},
            {std::string_view("\xF0\x9F\x9A\x9A!", 3), "\xEF\xBF\xBD", u"\\xF0\\x9F\\x9A"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::PrintToString(c.cut));
            EXPECT_THROW(Utf8ToWide(c.cut), std::range_error);
            EXPECT_EQ(RepairUtf8(c.cut), c.repaired);
            EXPECT_EQ(Utf8ToWideEscaped(c.cut), c.escaped);
        }
    }
} // namespace
