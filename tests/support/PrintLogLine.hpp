#pragma once

#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <ostream>

namespace RC::StandIn
{
    // Failed expectations show log lines as text rather than as bytes.
    inline void PrintTo(const LogLine& line, std::ostream* out)
    {
        *out << "{" << line.Level << ", \"" << ToUtf8(line.Text) << "\"}";
    }
} // namespace RC::StandIn
