#pragma once

#include <cstdint>

// The port named by an environment variable, read as the runtime's atoi reads it (leading
// blanks, an optional sign, digits up to the first other character, 0 without digits), or
// the fallback when the variable is not set. No range check.
int32_t ReadPortVariable(const char* name, int32_t fallback);
