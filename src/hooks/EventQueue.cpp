#include "hooks/EventQueue.hpp"

#include "util/UnixTime.hpp"

#include <algorithm>
#include <chrono>

EventQueue::EventQueue() : epoch(CurrentUnixTime()) {}

EventQueue& EventQueue::Instance()
{
    // Never destroyed: the management server's workers may still wait on it while the process
    // exits, and destroying a condition variable that a thread waits on would hang the exit
    // until that wait times out and then let the thread touch freed memory.
    static auto* queue = new EventQueue();
    return *queue;
}

void EventQueue::Push(boost::json::object event)
{
    QueuedEvent dropped{0, {}};
    {
        std::lock_guard lock(mutex);
        const uint64_t seq = nextSeq++;
        // Held events use the default memory resource, whatever the caller built them in.
        boost::json::object held(std::move(event), boost::json::storage_ptr());
        held.insert_or_assign("_seq", seq);
        events.push_back({seq, std::move(held)});
        if (events.size() > Capacity)
        {
            // Freed after the lock is released, so readers do not wait for it.
            dropped = std::move(events.front());
            events.pop_front();
        }
    }
    cv.notify_all();
}

std::vector<QueuedEvent> EventQueue::CopyEventsSince(uint64_t since, const boost::json::storage_ptr& storage) const
{
    auto first = std::partition_point(events.begin(), events.end(), [since](const QueuedEvent& e) { return e.seq <= since; });
    std::vector<QueuedEvent> copies;
    copies.reserve(static_cast<size_t>(events.end() - first));
    for (auto it = first; it != events.end(); ++it)
    {
        copies.push_back({it->seq, boost::json::object(it->event, storage)});
    }
    return copies;
}

std::vector<QueuedEvent> EventQueue::GetEventsSince(uint64_t since, boost::json::storage_ptr storage)
{
    std::lock_guard lock(mutex);
    return CopyEventsSince(since, storage);
}

std::vector<QueuedEvent> EventQueue::WaitForEventsSince(uint64_t since, int64_t timeoutSeconds,
                                                        boost::json::storage_ptr storage)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex);
    const auto now = Clock::now();
    auto deadline = now;
    if (timeoutSeconds > 0)
    {
        const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
        deadline = timeoutSeconds >= room ? Clock::time_point::max() : now + std::chrono::seconds(timeoutSeconds);
    }
    // Tested against what is held, not against nextSeq: a push that failed after taking its
    // number holds nothing, and a wait that ended at once for it would make a stream spin.
    while (events.empty() || events.back().seq <= since)
    {
        if (Clock::now() >= deadline)
        {
            return {};
        }
        cv.wait_until(lock, deadline);
    }
    return CopyEventsSince(since, storage);
}

boost::json::array EventQueue::GetAllEvents(boost::json::storage_ptr storage)
{
    std::lock_guard lock(mutex);
    boost::json::array all(storage);
    all.reserve(events.size());
    for (const auto& queued : events)
    {
        all.emplace_back(queued.event);
    }
    return all;
}
