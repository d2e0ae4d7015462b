/*
 * Reads a port from an environment variable, with a fallback when it is unset.
 */
#include "util/Environment.hpp"

#include <cstdlib>

int32_t ReadPortVariable(const char* name, int32_t fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}
