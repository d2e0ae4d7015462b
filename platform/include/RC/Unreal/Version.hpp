#pragma once

#include <RC/Platform.hpp>

#include <cstdint>

namespace RC::Unreal
{
    // The running engine's version. The game's vectors hold floats below 5.0 and doubles from
    // 5.0 on. Settable so that a host or a test can play either engine generation.
    class RC_API Version
    {
    public:
        static int32_t Major;
        static int32_t Minor;

        static bool IsBelow(int32_t major, int32_t minor)
        {
            return Major < major || (Major == major && Minor < minor);
        }
        static bool UsesDoubleVectors() { return !IsBelow(5, 0); }
    };
} // namespace RC::Unreal
