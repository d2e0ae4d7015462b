#include "util/Utf8Repair.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace
{
    constexpr const char* R = "\xEF\xBF\xBD"; // U+FFFD

    struct RepairCase
    {
        const char* name;
        std::string text;
        std::string repaired;
    };

    void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

    class Utf8Repair : public testing::TestWithParam<RepairCase>
    {
    };

    TEST_P(Utf8Repair, ReplacesEachMaximalInvalidSubsequence)
    {
        EXPECT_EQ(RepairUtf8(GetParam().text), GetParam().repaired);
    }

    INSTANTIATE_TEST_SUITE_P(
        Table, Utf8Repair,
        testing::Values(
            // Valid text stays byte for byte, NUL and the extremes of each length included.
            RepairCase{"Empty", "", ""},
            RepairCase{"ValidTextOfEveryLength", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A"},
            RepairCase{"NulIsText", "a\0b"s, "a\0b"s},
            RepairCase{"Extremes", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
            // A lead byte with fewer continuation bytes than it needs: one for all of them.
            RepairCase{"TruncatedFourByteSequence", "\xF0\x9F\x98", R},
            RepairCase{"TruncatedThenText", "\xE2\x82x", R + "x"s},
            RepairCase{"TruncatedThenLead", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"s},
            RepairCase{"TwoTruncatedInARow", "\xF0\x9F\xF0\x9F", R + std::string(R)},
            RepairCase{"LeadAtTheEnd", "ok\xC3", "ok"s + R},
            // Bytes that begin no sequence, or whose second byte is out of range: one each.
            RepairCase{"LoneContinuation", "\x80", R},
            RepairCase{"ContinuationsAfterAValidSequence", "\xC3\xA9\xA9\xA9", "\xC3\xA9"s + R + R},
            RepairCase{"OverlongTwoBytes", "\xC0\xAF", R + std::string(R)},
            RepairCase{"OverlongThreeBytes", "\xE0\x80\xAF", R + std::string(R) + R},
            RepairCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", R + std::string(R) + R + R},
            RepairCase{"Surrogate", "\xED\xA0\x80", R + std::string(R) + R},
            RepairCase{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", R + std::string(R) + R + R},
            RepairCase{"LeadsThatAreNeverValid", "\xF5\xF8\xFE\xFF", R + std::string(R) + R + R},
            // Such bytes before continuation bytes, which they would take in as leads.
            RepairCase{"C1BeforeAContinuation", "\xC1\xBF", R + std::string(R)},
            RepairCase{"F5BeforeContinuations", "\xF5\x80\x80\x80", R + std::string(R) + R + R},
            RepairCase{"F7BeforeContinuations", "\xF7\xBF\xBF\xBF", R + std::string(R) + R + R},
            RepairCase{"FiveByteForm", "\xF8\x88\x80\x80\x80", R + std::string(R) + R + R + R},
            RepairCase{"SixByteForm", "\xFC\x84\x80\x80\x80\x80", R + std::string(R) + R + R + R + R},
            RepairCase{"InvalidBetweenValidText", "ab\xFF" "cd\xE2(\xAC", "ab"s + R + "cd" + R + "(" + R}),
        [](const testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });
} // namespace
