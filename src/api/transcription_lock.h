#pragma once

// The right to run the transcription loop: one holder at a time, waiters admitted in the order
// they asked.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmora::api {

class TranscriptionLock {
  public:
    // Releases the lock when it ends, on every way out of the holder's scope.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class TranscriptionLock;
        explicit Guard(TranscriptionLock* lock) : lock_(lock) {}
        TranscriptionLock* lock_;
    };

    // Waits for the lock; none when `stop` is requested first (the waiter leaves the queue).
    std::optional<Guard> acquire(std::stop_token stop = {});

    // Tasks now queued behind the holder.
    std::size_t waiting() const;

  private:
    void release();

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::uint64_t> queue_;  // tickets, the holder first
    std::uint64_t next_ticket_ = 0;
};

// `TRANSCRIPTION_LOCK`: the one lock of the process, made on first use.
TranscriptionLock& transcription_lock();

}  // namespace velmora::api
