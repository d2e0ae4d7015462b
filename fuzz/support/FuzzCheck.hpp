#pragma once

#include <cstdio>

// Stops the run with a message when an oracle disagrees, so that libFuzzer keeps the input.
// A trap, not an exception: the code under test may catch exceptions, and a trap reaches
// libFuzzer whatever thread it happens on.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s\n  ", #condition);                         \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)
