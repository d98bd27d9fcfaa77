#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace velmora::platform::atspi {

// A search that could not see the whole of the active windows is made again after this long,
// if no focus event came meanwhile.
inline constexpr std::chrono::milliseconds kFocusSearchAgainAfter{1000};

// Which element has the keyboard focus, as focus events tell it. An application's bridge drops
// the events it sends before it has learnt who listens, so an event's element is asked once
// whether it has the focus, and when it denies it the active windows are searched; a search
// that could not see everything is made again a while later. Between events the answer stands
// without asking any application, and the tracker tells its owner whenever it may have changed,
// so nobody needs to ask in between.
//
// `Handle` is a nullable reference to an element, compared by identity (a smart pointer).
template <typename Handle>
class FocusTracker {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Search {
        Handle found;
        // Every active window was seen (an application did not answer, or the budget ran out,
        // otherwise).
        bool complete = true;
    };

    struct Probe {
        // The element itself when it says it has the focus now (asks its application), or the
        // focused element inside it that takes the keys; null when it denies the focus.
        std::function<Handle(const Handle&)> confirm;
        // Looks through the active windows for the focused element.
        std::function<Search()> search;
        // Looks through one window for the focused element; null when none is.
        std::function<Handle(const Handle&)> search_in;
        // The answer may have changed: the owner's askers should ask again.
        std::function<void()> changed;
        // `wake` wants to be called after this long.
        std::function<void(std::chrono::milliseconds)> wake_after;
    };

    explicit FocusTracker(Probe probe) : probe_(std::move(probe)) {}

    // The search made when tracking starts: events from before it are lost. What it finds is
    // asked once more at the first `focused`, as an event's element is.
    void start() { focused_ = probe_.search().found; }

    // A focus event: `source` gained the focus or lost it.
    void on_event(Handle source, bool gained) {
        settled_ = false;
        search_again_at_.reset();
        if (gained) {
            focused_ = std::move(source);
        } else if (focused_ == source) {
            focused_ = Handle{};
        }
        probe_.changed();
    }

    // A window became active. Some toolkits tell of nothing more (GTK 4's text view sends no
    // focus event): the element focused in it has the focus now.
    void on_window_activated(Handle window) {
        settled_ = false;
        search_again_at_.reset();
        focused_ = Handle{};
        activated_ = std::move(window);
        probe_.changed();
    }

    // The element that has the focus; null when none was found.
    const Handle& focused(TimePoint now) {
        if (settled_ && !search_due(now)) {
            return focused_;
        }
        if (!settled_ && focused_) {
            if (auto confirmed = probe_.confirm(focused_)) {
                settled_ = true;
                focused_ = std::move(confirmed);
                return focused_;
            }
        }
        if (!settled_ && activated_) {
            auto found = probe_.search_in(std::exchange(activated_, Handle{}));
            if (found) {
                settled_ = true;
                search_again_at_.reset();
                focused_ = std::move(found);
                return focused_;
            }
        }
        settled_ = true;
        search_again_at_.reset();
        auto search = probe_.search();
        focused_ = std::move(search.found);
        // An application too busy to answer (or still starting) may have had the focus all
        // along.
        if (!focused_ && !search.complete) {
            search_again_at_ = now + kFocusSearchAgainAfter;
            probe_.wake_after(kFocusSearchAgainAfter);
        }
        return focused_;
    }

    // Called back after `wake_after`: a search due again is made at the next `focused`.
    void wake(TimePoint now) {
        if (search_due(now)) {
            probe_.changed();
        } else if (search_again_at_) {
            probe_.wake_after(
                std::chrono::ceil<std::chrono::milliseconds>(*search_again_at_ - now));
        }
    }

    // Lets go of the element, as before the start.
    void forget() {
        focused_ = Handle{};
        activated_ = Handle{};
        settled_ = false;
        search_again_at_.reset();
    }

  private:
    bool search_due(TimePoint now) const { return search_again_at_ && now >= *search_again_at_; }

    Probe probe_;
    Handle focused_{};
    // The window that became active last, to be searched first.
    Handle activated_{};
    // The answer stands until the next event (or the search due again).
    bool settled_ = false;
    std::optional<TimePoint> search_again_at_;
};

}  // namespace velmora::platform::atspi
