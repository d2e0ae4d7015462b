#pragma once

#include <string>
#include <string_view>

namespace RC
{
    // The platform's text is UTF-16 on every target. wchar_t is 32 bits wide outside
    // Windows, so the character type is char16_t rather than wchar_t.
    using CharType = char16_t;
    using StringType = std::basic_string<CharType>;
    using StringViewType = std::basic_string_view<CharType>;
} // namespace RC

// A platform text literal: STR("abc") is u"abc".
#define RC_STR_IMPL(text) u##text
#define STR(text) RC_STR_IMPL(text)
