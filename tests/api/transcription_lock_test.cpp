/*
 * Checks the lock's queue by holding it on the test thread while other threads ask for it. The
 * count from waiting() tells a test when a thread has queued, so no sleep is needed. A guard
 * releases the lock at the end of its scope or on reset(), and a stop request takes a waiter out
 * of the queue with an empty result.
 */
#include "api/transcription_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::api {
namespace {

// Spins (without asserting on time) until `done` holds.
template <typename Condition>
void wait_until(Condition done) {
    while (!done()) {
        std::this_thread::yield();
    }
}

TEST(TranscriptionLock, AdmitsWaitersInArrivalOrder) {
    TranscriptionLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    {
        auto held = lock.acquire();
        ASSERT_TRUE(held);
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                auto guard = lock.acquire();
                std::lock_guard record(order_mutex);
                order.push_back(i);
            });
            // The next one asks only after this one queued.
            wait_until([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); });
        }
    }
    // Destroying the jthreads joins them, so order is complete before it is read. This has to
    // follow the scope that holds the lock, or the joins would wait forever.
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(TranscriptionLock, IsReleasedOnExceptionsAndCancelledWaitersLeaveTheQueue) {
    TranscriptionLock lock;
    try {
        auto guard = lock.acquire();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    {
        auto held = lock.acquire();
        std::stop_source cancel;
        std::optional<bool> cancelled_got_lock;
        std::jthread cancelled(
            [&] { cancelled_got_lock = lock.acquire(cancel.get_token()).has_value(); });
        wait_until([&] { return lock.waiting() == 1; });
        bool last_got_lock = false;
        std::jthread last([&] { last_got_lock = lock.acquire().has_value(); });
        wait_until([&] { return lock.waiting() == 2; });
        cancel.request_stop();
        cancelled.join();
        EXPECT_EQ(cancelled_got_lock, false);
        EXPECT_EQ(lock.waiting(), 1u);
        // Joining last before this release would deadlock, since that thread waits for the guard
        // held here.
        held.reset();
        last.join();
        EXPECT_TRUE(last_got_lock);
    }
    EXPECT_TRUE(lock.acquire());
}

TEST(TranscriptionLock, TheProcessHasOne) {
    EXPECT_EQ(&transcription_lock(), &transcription_lock());
}

}  // namespace
}  // namespace velmora::api
