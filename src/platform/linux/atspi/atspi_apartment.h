#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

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
// A search that could not see the whole of the active windows is made again after this long,
// if no focus event came meanwhile.
inline constexpr std::chrono::milliseconds kFocusSearchAgainAfter{1000};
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
    AtspiApartment();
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

    // The element that has the keyboard focus, as the last focus event told and the element
    // itself confirms; thread only. An application's bridge drops the events it sends before
    // it has learnt who listens, so when the element denies it the active windows are searched
    // once until the next event, or again now and then while applications leave it unfinished.
    AtspiAccessible* focused();

  private:
    void thread_main(std::promise<std::optional<AutomationError>> started);
    void track_focus_from(AtspiEvent* event);
    // Stores what it finds; answers false when part of the windows went unseen.
    bool find_focus_in_active_windows();
    static void on_focus_event(AtspiEvent* event, void* self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::optional<AutomationError> init_error_;
    GObjectPtr<AtspiEventListener> listener_;
    GObjectPtr<AtspiAccessible> focused_;
    bool focus_searched_ = false;
    std::optional<std::chrono::steady_clock::time_point> search_again_at_;
    std::thread::id thread_id_;
    std::thread thread_;
};

}  // namespace velmora::platform::atspi
