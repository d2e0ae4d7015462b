#include "webserver/AnswerArena.hpp"

#include <boost/json/monotonic_resource.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace
{
    // Holds the copies of a full queue of typical events (a cargo event takes about 1.4 KB in
    // memory); larger answers continue on the heap.
    constexpr size_t BlockBytes = 1024 * 1024;

    struct ThreadArena
    {
        std::unique_ptr<unsigned char[]> block = std::make_unique_for_overwrite<unsigned char[]>(BlockBytes);
        std::optional<boost::json::monotonic_resource> resource;
    };

    // One arena per thread that has built an answer; only that thread touches its arena.
    struct Arenas
    {
        std::mutex mutex;
        std::unordered_map<std::thread::id, std::unique_ptr<ThreadArena>> byThread;
    };

    // Never destroyed: worker threads may still finish answers while the process exits.
    Arenas& AllArenas()
    {
        static auto* arenas = new Arenas();
        return *arenas;
    }

    ThreadArena& CallingThreadsArena()
    {
        auto& arenas = AllArenas();
        std::lock_guard lock(arenas.mutex);
        auto& arena = arenas.byThread[std::this_thread::get_id()];
        if (!arena)
        {
            arena = std::make_unique<ThreadArena>();
        }
        return *arena;
    }
} // namespace

boost::json::storage_ptr StartAnswerArena()
{
    ThreadArena& arena = CallingThreadsArena();
    // A new resource over the same block: what the last answer took is given back at once.
    arena.resource.emplace(arena.block.get(), BlockBytes);
    return boost::json::storage_ptr(&*arena.resource);
}
