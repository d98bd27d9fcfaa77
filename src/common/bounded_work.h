#pragma once

// Running a blocking step with a time limit: the step runs on a thread of its own, the caller
// waits for it at most the limit on the injected clock and then goes on without it, asking the
// step to stop through its stop token. A step that finishes late hands its result to a clean-up,
// and its thread is kept until someone joins it, so no thread is ever left running unowned.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace velmora {

// The threads of steps that outlived their limit.
class LateWork {
  public:
    ~LateWork() { join_all(); }
    void adopt(std::jthread thread) {
        std::lock_guard guard(mutex_);
        threads_.push_back(std::move(thread));
    }
    // Waits for every adopted step to finish.
    void join_all() {
        std::vector<std::jthread> threads;
        {
            std::lock_guard guard(mutex_);
            threads.swap(threads_);
        }
        threads.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

namespace bounded_detail {
template <typename T>
struct Outcome {
    std::mutex mutex;
    std::condition_variable done_signal;
    std::optional<T> result;
    bool abandoned = false;
};
// How often the waiter looks at the clock; between looks it also waits this long in real time
// for the step, so a quick step is seen before virtual time runs ahead of it.
inline constexpr std::chrono::milliseconds kLook{50};
inline constexpr std::chrono::milliseconds kRealGrace{10};
}  // namespace bounded_detail

// Runs `work` and answers its result, or none when `limit` passed first or `stop` was
// requested; then the step's stop token is signalled. A late result goes to `on_late` on the
// step's own thread.
template <typename T>
std::optional<T> run_bounded(Clock& clock, std::chrono::milliseconds limit, std::stop_token stop,
                             LateWork& late, std::function<T(std::stop_token)> work,
                             std::function<void(T)> on_late) {
    auto outcome = std::make_shared<bounded_detail::Outcome<T>>();
    std::jthread thread(
        [outcome, work = std::move(work), on_late = std::move(on_late)](std::stop_token step_stop) {
            T result = work(step_stop);
            std::unique_lock lock(outcome->mutex);
            if (outcome->abandoned) {
                lock.unlock();
                on_late(std::move(result));
                return;
            }
            outcome->result.emplace(std::move(result));
            outcome->done_signal.notify_all();
        });
    const auto deadline = clock.now() + limit;
    for (;;) {
        {
            std::unique_lock lock(outcome->mutex);
            if (outcome->done_signal.wait_for(lock, bounded_detail::kRealGrace,
                                              [&] { return outcome->result.has_value(); })) {
                lock.unlock();
                thread.join();
                return std::move(outcome->result);
            }
            if (clock.now() >= deadline || stop.stop_requested()) {
                outcome->abandoned = true;
                break;
            }
        }
        clock.sleep_for(bounded_detail::kLook, stop);
    }
    thread.request_stop();
    late.adopt(std::move(thread));
    return std::nullopt;
}

}  // namespace velmora
