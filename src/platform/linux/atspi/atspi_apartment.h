#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/atspi/active_window_tracker.h"
#include "platform/linux/atspi/focus_tracker.h"
#include "platform/linux/atspi/glib_handles.h"
#include "text_insertion/automation.h"

namespace velmora::platform::atspi {

using text_insertion::AutomationError;
using text_insertion::AutomationResult;

// The bound on every AT-SPI call: an application that does not answer within it counts as
// failing, so no insertion or focus pass waits on it for long.
inline constexpr std::chrono::milliseconds kAtspiCallTimeout{3000};
// The search of the active windows for the focused element gives up after this long, however
// few nodes it has seen: each node costs a round trip to its application.
inline constexpr std::chrono::milliseconds kFocusSearchBound{1000};
// The most one request of the program can take here when an application stops answering: a
// request makes up to three calls that do not give up at the first failure (the focus search
// has its own bound, overrun by at most the one call under way).
inline constexpr std::chrono::milliseconds kLongestRequest =
    3 * kAtspiCallTimeout + kFocusSearchBound;

// The one thread that makes AT-SPI calls (libatspi is not thread-safe): it runs a GLib main
// loop of its own, on which AT-SPI delivers its events and other threads' jobs are run in
// order. Calls from the thread itself run in place.
class AtspiApartment {
  public:
    // `focus_changed` is called on the thread whenever `focused` or `last_active_window` may
    // answer differently. `own_program` is the process whose windows are this program's own.
    explicit AtspiApartment(std::function<void()> focus_changed = {}, pid_t own_program = 0);
    ~AtspiApartment();
    AtspiApartment(const AtspiApartment&) = delete;
    AtspiApartment& operator=(const AtspiApartment&) = delete;

    // Runs `work` on the thread and waits; an exception of `work` is thrown here.
    AutomationResult<void> run(const std::function<void()>& work);
    // Queues `work` without waiting (releases of references held elsewhere).
    void post(std::function<void()> work);
    bool on_thread() const { return std::this_thread::get_id() == thread_id_; }

    template <typename T>
    AutomationResult<T> call(const std::function<AutomationResult<T>()>& work) {
        std::optional<AutomationResult<T>> result;
        if (auto ran = run([&] { result.emplace(work()); }); !ran) {
            return std::unexpected(ran.error());
        }
        return std::move(*result);
    }

    // The element that has the keyboard focus, as focus events tell it (FocusTracker); thread
    // only.
    AtspiAccessible* focused();
    // The window of another program the user was in last (ActiveWindowTracker); null when the
    // user last went to one that cannot be read. Thread only.
    AtspiAccessible* last_active_window();
    // Counts the times `focused` may have come to answer differently; read from any thread.
    std::uint64_t focus_changes() const { return focus_changes_.load(); }

  private:
    void thread_main(std::promise<std::optional<AutomationError>> started);
    using Tracker = FocusTracker<GObjectPtr<AtspiAccessible>>;
    using WindowTracker = ActiveWindowTracker<GObjectPtr<AtspiAccessible>>;
    Tracker::Search find_focus_in_active_windows();
    GObjectPtr<AtspiAccessible> find_active_window_of_another_program();
    bool is_own(AtspiAccessible* accessible) const;
    void wake_tracker_after(std::chrono::milliseconds after);
    void changed();
    static void on_focus_event(AtspiEvent* event, void* self);
    static void on_window_event(AtspiEvent* event, void* self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::optional<AutomationError> init_error_;
    GObjectPtr<AtspiEventListener> listener_;
    GObjectPtr<AtspiEventListener> window_listener_;
    std::function<void()> focus_changed_;
    pid_t own_program_;
    std::atomic<std::uint64_t> focus_changes_ = 0;
    Tracker tracker_;
    WindowTracker window_tracker_;
    // The pending wake-up of the tracker, on this thread's context.
    GSource* tracker_wake_ = nullptr;
    std::thread::id thread_id_;
    std::thread thread_;
};

}  // namespace velmora::platform::atspi
