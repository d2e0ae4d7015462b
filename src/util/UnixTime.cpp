/*
 * Gives the system clock's seconds as a 64-bit count on every platform.
 */
#include "util/UnixTime.hpp"

#include <ctime>

int64_t CurrentUnixTime()
{
#if defined(_WIN32)
    return _time64(nullptr);
#else
    return static_cast<int64_t>(std::time(nullptr));
#endif
}
