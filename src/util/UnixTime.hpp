#pragma once

#include <cstdint>

// Seconds since 1970-01-01 00:00:00 UTC from the system clock (the runtime's _time64 on
// Windows).
int64_t CurrentUnixTime();
