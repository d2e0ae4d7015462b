#pragma once

#include <boost/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct QueuedEvent
{
    uint64_t seq;
    boost::json::object event;
};

// The one place where events meet their readers: the newest 256 events, numbered from 1.
// Writers are the hook callbacks and scripts, readers the management server's workers. Reads
// hand out copies (in the caller's memory resource when it gives one), so nothing outside
// holds a reference into the queue.
class EventQueue
{
public:
    static constexpr size_t Capacity = 256;

    static EventQueue& Instance();

    // Numbers the event with "_seq", keeps it and wakes every waiting reader.
    void Push(boost::json::object event);

    // Copies of the held events numbered above `since`, oldest first.
    std::vector<QueuedEvent> GetEventsSince(uint64_t since, boost::json::storage_ptr storage = {});

    // As GetEventsSince, but waits up to `timeoutSeconds` (steady clock, from the call) for
    // an event numbered above `since`; empty when none came in time.
    std::vector<QueuedEvent> WaitForEventsSince(uint64_t since, int64_t timeoutSeconds,
                                                boost::json::storage_ptr storage = {});

    // Copies of all held events, oldest first.
    boost::json::array GetAllEvents(boost::json::storage_ptr storage = {});

private:
    EventQueue();
    std::vector<QueuedEvent> CopyEventsSince(uint64_t since, const boost::json::storage_ptr& storage) const;

    std::deque<QueuedEvent> events;
    uint64_t nextSeq = 1;

public:
    // The queue's creation time in seconds since the Unix epoch; the event stream's epoch.
    const int64_t epoch;

private:
    std::mutex mutex;
    std::condition_variable cv;
};
