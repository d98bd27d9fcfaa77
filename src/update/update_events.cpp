/*
 * Queues events and sends them one at a time, and lets a gate refuse those of an abandoned
 * operation.
 */
#include "update/update_events.h"

namespace velmora::update {

void EventOutbox::post(std::string event, json::Json payload, FailureLog on_failure,
                       std::function<void()> on_sent) {
    std::lock_guard guard(mutex_);
    pending_.push_back(
        {std::move(event), std::move(payload), std::move(on_failure), std::move(on_sent)});
}

void EventOutbox::drain() {
    std::unique_lock lock(mutex_);
    if (sending_) {
        return;
    }
    sending_ = true;
    while (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        // Sending and callbacks run unlocked, so other threads, and the callbacks themselves, can
        // post meanwhile; the loop picks those events up.
        lock.unlock();
        if (auto sent = app_.emit(next.event, next.payload); !sent) {
            if (next.on_failure) {
                next.on_failure(sent.error());
            }
        } else if (next.on_sent) {
            next.on_sent();
        }
        lock.lock();
    }
    sending_ = false;
}

// The lock is held while post runs, so post must not call admit or close on the same gate, or it
// would deadlock.
bool EventGate::admit(const std::function<void()>& post) {
    std::lock_guard guard(mutex_);
    if (closed_ || clock_.now() > deadline_) {
        return false;
    }
    post();
    return true;
}

void EventGate::close() {
    std::lock_guard guard(mutex_);
    closed_ = true;
}

}  // namespace velmora::update
