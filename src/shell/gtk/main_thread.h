#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/window.h"

namespace velmora::shell::gtk {

// Runs work on the thread of the GTK main loop. Calls from other threads are queued to the
// loop; `call` waits for the answer, `post` does not. Once the loop has ended and the queue
// is drained, every further call fails at once instead of waiting forever.
class MainThread {
  public:
    // Binds to the calling thread, which must be the one that runs the loop.
    MainThread();

    bool is_current() const { return std::this_thread::get_id() == owner_; }

    // Runs `work` on the main thread and waits until it has run.
    Result<void> run(std::function<void()> work);

    template <typename T>
    Result<T> call(const std::function<Result<T>()>& work) {
        if (is_current()) {
            return work();
        }
        std::optional<Result<T>> answer;
        auto ran = run([&] { answer = work(); });
        if (!ran) {
            return std::unexpected(ran.error());
        }
        return std::move(*answer);
    }

    // Queues `work` without waiting; false when the loop has ended.
    bool post(std::function<void()> work);

    // After the loop has ended: refuses new work and runs what is still queued.
    void close();

  private:
    std::thread::id owner_;
    std::mutex mutex_;
    bool closed_ = false;
};

// Queues `work` to the default main context (the GTK loop's) from any thread, never running
// it on the calling thread.
void queue_on_loop(std::function<void()> work);

inline constexpr const char* kLoopEndedText = "the shell's event loop has ended";

}  // namespace velmora::shell::gtk
