#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velmora {

namespace channel_detail {
template <typename T>
struct State {
    std::mutex mutex;
    // `_any` so a receiver can also wake for a stop request.
    std::condition_variable_any ready;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Receiver;

// Sending half of an unbounded channel. Copies share the channel; when the last copy is
// destroyed the channel closes and the receiver drains what is left, then sees the end.
template <typename T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        std::lock_guard guard(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            std::swap(state_, copy.state_);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone: the value is dropped.
    bool send(T value) {
        std::lock_guard guard(state_->mutex);
        if (!state_->receiver_alive) {
            return false;
        }
        state_->queue.push_back(std::move(value));
        state_->ready.notify_one();
        return true;
    }

  private:
    void release() {
        if (!state_) {
            return;
        }
        // Held until the lock is released: this may be the last owner, and the lock lives in
        // the state.
        const auto state = std::move(state_);
        std::lock_guard guard(state->mutex);
        if (--state->senders == 0) {
            state->ready.notify_all();
        }
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (state_) {
            std::lock_guard guard(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
    }

    // Waits for the next value; nullopt once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // As recv, but also gives up (nullopt) once `stop` is requested.
    std::optional<T> recv(std::stop_token stop) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, stop,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // As recv, but gives up after `timeout` (nullopt; closed() tells the two apart).
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        std::lock_guard guard(state_->mutex);
        return pop_locked();
    }

    // True when no sender is left and nothing is queued.
    bool closed() const {
        std::lock_guard guard(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

  private:
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velmora
