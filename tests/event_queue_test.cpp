#include "hooks/EventQueue.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

namespace json = boost::json;
using namespace std::chrono_literals;

namespace
{
    // Set by a test: the next allocation of that thread fails.
    thread_local bool FailNextAllocation = false;
} // namespace

// Every allocation of this executable comes here, so that a test can make one of them fail.
void* operator new(std::size_t size)
{
    if (FailNextAllocation)
    {
        FailNextAllocation = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
    {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// Not inlined, so that the compiler sees a delete where the test deletes, not a free.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace
{
    void PushNumbered(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            EventQueue::Instance().Push(json::object{{"hook", "Test"}, {"n", i}});
        }
    }

    std::vector<uint64_t> Seqs(const std::vector<QueuedEvent>& events)
    {
        std::vector<uint64_t> seqs;
        for (const auto& e : events)
        {
            EXPECT_EQ(e.event.at("_seq").as_uint64(), e.seq);
            seqs.push_back(e.seq);
        }
        return seqs;
    }

    std::vector<uint64_t> Range(uint64_t first, uint64_t last)
    {
        std::vector<uint64_t> seqs;
        for (uint64_t s = first; s <= last; ++s)
        {
            seqs.push_back(s);
        }
        return seqs;
    }
} // namespace

TEST(EventQueue, NumbersFromOneAndKeepsTheNewest256)
{
    auto& queue = EventQueue::Instance();
    EXPECT_TRUE(queue.GetAllEvents().empty());

    queue.Push(json::object{{"hook", "First"}, {"data", json::object{}}});
    const auto first = queue.GetEventsSince(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].seq, 1u);
    EXPECT_EQ(json::serialize(first[0].event), R"({"hook":"First","data":{},"_seq":1})");

    PushNumbered(256); // 257 in all
    EXPECT_EQ(Seqs(queue.GetEventsSince(0)), Range(2, 257));
    PushNumbered(43); // 300 in all
    EXPECT_EQ(Seqs(queue.GetEventsSince(0)), Range(45, 300));

    const auto all = queue.GetAllEvents();
    ASSERT_EQ(all.size(), 256u);
    EXPECT_EQ(all.front().as_object().at("_seq").as_uint64(), 45u);
    for (const auto& value : all)
    {
        EXPECT_EQ((value.as_object().end() - 1)->key(), "_seq");
    }

    EXPECT_EQ(Seqs(queue.GetEventsSince(297)), Range(298, 300));
    EXPECT_TRUE(queue.GetEventsSince(300).empty());
    EXPECT_TRUE(queue.GetEventsSince(std::numeric_limits<uint64_t>::max()).empty());
}

TEST(EventQueue, ASeqThatThePushedObjectHoldsIsReplacedInPlace)
{
    EventQueue::Instance().Push(json::object{{"_seq", 99}, {"hook", "Script"}});
    EXPECT_EQ(json::serialize(EventQueue::Instance().GetAllEvents()), R"([{"_seq":1,"hook":"Script"}])");
}

TEST(EventQueue, CopiesLiveInTheCallersMemoryResourceAndOutliveTheQueuedEvents)
{
    PushNumbered(3);
    json::monotonic_resource resource;
    json::storage_ptr storage(&resource);
    const auto copies = EventQueue::Instance().GetEventsSince(1, storage);
    const auto all = EventQueue::Instance().GetAllEvents(storage);
    PushNumbered(300); // every original is gone
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(*copies[0].event.storage(), *storage);
    EXPECT_EQ(*all.storage(), *storage);
    EXPECT_EQ(json::serialize(copies[1].event), R"({"hook":"Test","n":2,"_seq":3})");
}

TEST(EventQueue, WaitReturnsHeldEventsAtOnceOrWaitsForTheNextPush)
{
    auto& queue = EventQueue::Instance();
    PushNumbered(2);
    EXPECT_EQ(Seqs(queue.WaitForEventsSince(0, 30)), Range(1, 2));

    std::atomic<bool> waiting{false};
    std::thread pusher([&] {
        while (!waiting)
        {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(50ms); // let the reader block in its wait
        PushNumbered(1);
    });
    waiting = true;
    const auto start = std::chrono::steady_clock::now();
    const auto woken = queue.WaitForEventsSince(2, 30);
    pusher.join();
    EXPECT_EQ(Seqs(woken), Range(3, 3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(EventQueue, WaitTimesOutEmptyWhenNothingNewerComes)
{
    auto& queue = EventQueue::Instance();
    PushNumbered(5);
    for (int64_t timeout : {int64_t{0}, int64_t{-5}})
    {
        EXPECT_TRUE(queue.WaitForEventsSince(5, timeout).empty());
        EXPECT_EQ(Seqs(queue.WaitForEventsSince(3, timeout)), Range(4, 5));
    }

    // Neither a wake-up of the condition variable by another reader's push nor the largest
    // `since` ends a wait early.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.WaitForEventsSince(std::numeric_limits<uint64_t>::max(), 1).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

    std::thread pusher([] {
        std::this_thread::sleep_for(200ms);
        PushNumbered(1);
    });
    const auto second = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.WaitForEventsSince(6, 2).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - second, 2s);
    pusher.join();

    // A time-out too large for the clock waits without overflowing.
    EXPECT_EQ(Seqs(queue.WaitForEventsSince(5, std::numeric_limits<int64_t>::max())), Range(6, 6));
}

// A push that fails after it has taken its number leaves that number above every held event.
class EventQueueFailedPush : public testing::TestWithParam<int>
{
};

TEST_P(EventQueueFailedPush, WaitsItsTimeOutWhenNothingNewerIsHeld)
{
    auto& queue = EventQueue::Instance();
    const int held = GetParam();
    PushNumbered(held);
    const auto newest = static_cast<uint64_t>(held);

    // Built in a resource of its own, so that the queue copies it into its own storage.
    json::monotonic_resource resource;
    json::object event({{"hook", "Lost"}}, json::storage_ptr(&resource));
    bool failed = false;
    FailNextAllocation = true;
    try
    {
        queue.Push(std::move(event));
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
    }
    FailNextAllocation = false;
    ASSERT_TRUE(failed);

    for (const uint64_t since : {newest, newest + 1})
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(queue.WaitForEventsSince(since, 1).empty()) << "since " << since;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "since " << since;
    }

    // The lost number is not used again; the next event is found at once.
    PushNumbered(1);
    EXPECT_EQ(Seqs(queue.WaitForEventsSince(newest, 30)), Range(newest + 2, newest + 2));
}

// An empty queue, a few events, and a queue that has dropped its oldest for capacity.
INSTANTIATE_TEST_SUITE_P(Held, EventQueueFailedPush, testing::Values(0, 3, 300), testing::PrintToStringParamName());

TEST(EventQueue, ConcurrentFirstUseCreatesOneQueueAndConcurrentPushesKeepNumbersUnique)
{
    std::vector<std::thread> threads;
    std::vector<EventQueue*> seen(8);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([t, &seen] {
            seen[t] = &EventQueue::Instance();
            PushNumbered(20);
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (auto* queue : seen)
    {
        EXPECT_EQ(queue, seen[0]);
    }
    EXPECT_EQ(Seqs(EventQueue::Instance().GetEventsSince(0)), Range(1, 160));
}

// Readers of every kind while pushes pass the capacity: each snapshot is a run of consecutive
// numbers, never more than the capacity, and a reader never sees numbers go back. Under the
// thread sanitizer a read without the queue's lock shows as a race.
TEST(EventQueue, ReadersSeeWholeSnapshotsWhilePushesDropOldEvents)
{
    constexpr int Pushes = 3000;
    auto& queue = EventQueue::Instance();
    std::atomic<bool> pushing{true};
    const auto checkRun = [](const std::vector<uint64_t>& seqs, uint64_t& newest) {
        ASSERT_LE(seqs.size(), EventQueue::Capacity);
        for (size_t i = 1; i < seqs.size(); ++i)
        {
            ASSERT_EQ(seqs[i], seqs[i - 1] + 1);
        }
        if (!seqs.empty())
        {
            ASSERT_GE(seqs.back(), newest);
            newest = seqs.back();
        }
    };
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        uint64_t newest = 0;
        while (pushing)
        {
            std::vector<uint64_t> seqs;
            for (const auto& event : queue.GetAllEvents())
            {
                seqs.push_back(event.as_object().at("_seq").as_uint64());
            }
            checkRun(seqs, newest);
        }
    });
    readers.emplace_back([&] {
        uint64_t newest = 0;
        while (pushing)
        {
            checkRun(Seqs(queue.GetEventsSince(newest / 2)), newest);
        }
    });
    readers.emplace_back([&] {
        uint64_t last = 0;
        while (last < Pushes)
        {
            const auto events = queue.WaitForEventsSince(last, 5);
            ASSERT_FALSE(events.empty());
            ASSERT_GT(events.front().seq, last);
            uint64_t newest = 0;
            checkRun(Seqs(events), newest);
            last = events.back().seq;
        }
    });
    PushNumbered(Pushes);
    pushing = false;
    for (auto& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(Seqs(queue.GetEventsSince(0)), Range(Pushes - EventQueue::Capacity + 1, Pushes));
}

TEST(EventQueueDeathTest, TheProcessExitsWhileAReaderWaits)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> waiting{false};
            std::thread([&waiting] {
                waiting = true;
                EventQueue::Instance().WaitForEventsSince(std::numeric_limits<uint64_t>::max(), 30);
            }).detach();
            while (!waiting)
            {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(100ms); // let the reader block in its wait
            alarm(10);                          // an exit that hangs on the waiting reader fails the test
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
