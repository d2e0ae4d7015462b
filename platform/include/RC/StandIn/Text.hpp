#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <string>
#include <string_view>

namespace RC::StandIn
{
    // Lenient conversions for the platform's own use (console output, scripts): malformed
    // input becomes U+FFFD instead of failing.
    RC_API std::string ToUtf8(StringViewType text);
    RC_API StringType FromUtf8(std::string_view text);
} // namespace RC::StandIn
