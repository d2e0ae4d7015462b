/*
 * Implements FMemory on top of the C allocator. It also keeps a counter that makes the next
 * reallocations fail and a running count of every Realloc call.
 */
#include <RC/StandIn/Engine.hpp>
#include <RC/Unreal/FMemory.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace RC::Unreal
{
    namespace
    {
        std::atomic<int> ReallocFailuresPending{0};
        std::atomic<uint64_t> ReallocCalls{0};

        // malloc already aligns to 16 bytes on the targets this runs on.
        constexpr uint32_t MallocAlignment = alignof(std::max_align_t);
    } // namespace

    void* FMemory::Malloc(size_t count, uint32_t alignment)
    {
        // A zero-byte request becomes 1 byte, so a non-null block can still be returned.
        count = std::max<size_t>(count, 1);
        if (alignment <= MallocAlignment)
        {
            return std::malloc(count);
        }
        // aligned_alloc needs a size that is a multiple of the alignment. For example, count 20
        // with alignment 32 rounds up to 32 bytes.
        return std::aligned_alloc(alignment, (count + alignment - 1) / alignment * alignment);
    }

    void* FMemory::Realloc(void* original, size_t count, uint32_t alignment)
    {
        ReallocCalls.fetch_add(1);
        // Consumes one pending failure atomically, in the same way as the tick registration
        // counter.
        for (int pending = ReallocFailuresPending.load(); pending > 0;)
        {
            if (ReallocFailuresPending.compare_exchange_weak(pending, pending - 1))
            {
                return nullptr;
            }
        }
        if (alignment <= MallocAlignment)
        {
            return std::realloc(original, std::max<size_t>(count, 1));
        }
        void* grown = Malloc(count, alignment);
        // If the new block cannot be allocated, the original is left intact and null is returned.
        if (grown && original)
        {
            // Copies the smaller of the new count and the old block's usable size, which can be
            // larger than what was first requested.
            std::memcpy(grown, original, std::min(count, malloc_usable_size(original)));
            std::free(original);
        }
        return grown;
    }

    void FMemory::Free(void* original) { std::free(original); }
} // namespace RC::Unreal

namespace RC::StandIn
{
    void FailNextReallocs(int count) { Unreal::ReallocFailuresPending.store(count); }
    uint64_t ReallocCallCount() { return Unreal::ReallocCalls.load(); }
} // namespace RC::StandIn
