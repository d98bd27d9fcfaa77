/*
 * Admits holders strictly by ticket: the front of the queue holds the lock, and releasing it
 * removes that ticket and wakes the rest.
 */
#include "api/transcription_lock.h"

#include <algorithm>

namespace velmora::api {

TranscriptionLock::Guard::~Guard() {
    // A guard that was moved from holds null, so one admission is released once.
    if (lock_ != nullptr) {
        lock_->release();
    }
}

std::optional<TranscriptionLock::Guard> TranscriptionLock::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    // A free lock is granted even if a stop was already requested, since the condition has the
    // last word.
    const bool admitted = changed_.wait(lock, stop, [&] { return queue_.front() == ticket; });
    if (!admitted) {
        queue_.erase(std::ranges::find(queue_, ticket));
        lock.unlock();
        // The one behind may now be first.
        changed_.notify_all();
        return std::nullopt;
    }
    return Guard(this);
}

std::size_t TranscriptionLock::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() ? 0 : queue_.size() - 1;
}

void TranscriptionLock::release() {
    {
        std::lock_guard lock(mutex_);
        queue_.pop_front();
    }
    // Wakes them all, because only the waiter with the front ticket can go on.
    changed_.notify_all();
}

TranscriptionLock& transcription_lock() {
    static TranscriptionLock TRANSCRIPTION_LOCK;
    return TRANSCRIPTION_LOCK;
}

}  // namespace velmora::api
