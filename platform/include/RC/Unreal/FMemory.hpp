#pragma once

#include <RC/Platform.hpp>

#include <cstddef>
#include <cstdint>

namespace RC::Unreal
{
    // The engine's allocator. Every engine string and array block comes from here, so a mod
    // that grows an engine array hands the block back to the engine's own allocator.
    class RC_API FMemory
    {
    public:
        static constexpr uint32_t DEFAULT_ALIGNMENT = 0;

        static void* Malloc(size_t count, uint32_t alignment = DEFAULT_ALIGNMENT);
        // The grown or shrunk block, or null with the old block left intact.
        static void* Realloc(void* original, size_t count, uint32_t alignment = DEFAULT_ALIGNMENT);
        static void Free(void* original);
    };
} // namespace RC::Unreal
