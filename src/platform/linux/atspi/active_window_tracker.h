#pragma once

#include <functional>
#include <utility>

namespace velmora::platform::atspi {

// The window of another program that the user was in last, as window events tell it. This
// program's own windows (the overlay's clicks) do not count as leaving it; a window that sends
// no events (a program that cannot be read) shows only as the last one losing its activation,
// and then nothing counts as the last window. A program that tells nothing of its windows'
// activation shows it by the focus it takes in one.
//
// `Handle` is a nullable reference to a window or element, compared by identity.
template <typename Handle>
class ActiveWindowTracker {
  public:
    struct Probe {
        // Whether the window belongs to this program.
        std::function<bool(const Handle&)> is_own;
        // Whether one of this program's own windows has the keyboard focus now (asks the
        // display).
        std::function<bool()> own_window_focused;
        // The top-level window that holds an element.
        std::function<Handle(const Handle&)> window_of;
        // Whether the window is active now (asks its application).
        std::function<bool(const Handle&)> is_active;
        // The last window may have changed: the owner's askers should ask again.
        std::function<void()> changed;
        // A second reference to the same element.
        std::function<Handle(const Handle&)> copy;
    };

    explicit ActiveWindowTracker(Probe probe) : probe_(std::move(probe)) {}

    // A window became active.
    void on_activated(Handle window) {
        if (!window || probe_.is_own(window) || window == last_) {
            return;
        }
        set_last(std::move(window));
    }

    // A window lost its activation: when it is the last one, the user went elsewhere, to one of
    // this program's windows (which keeps it) or to another program's (whose activation, when
    // it tells of it, sets the next last window).
    void on_deactivated(const Handle& window) {
        if (!window || window != last_ || probe_.own_window_focused()) {
            return;
        }
        set_last(Handle{});
    }

    // The last window, brought up to date with the element that has the focus now.
    const Handle& last(const Handle& focused) {
        if (focused && focused != examined_focus_) {
            examined_focus_ = probe_.copy(focused);
            auto window = probe_.window_of(focused);
            if (window && window != last_ && !probe_.is_own(window) && probe_.is_active(window)) {
                last_ = std::move(window);
            }
        }
        return last_;
    }

    // Lets go of every reference held.
    void forget() {
        last_ = Handle{};
        examined_focus_ = Handle{};
    }

  private:
    void set_last(Handle window) {
        last_ = std::move(window);
        // The focused element is looked at again against the new last window.
        examined_focus_ = Handle{};
        probe_.changed();
    }

    Probe probe_;
    Handle last_{};
    // The focused element whose window `last` looked at last.
    Handle examined_focus_{};
};

}  // namespace velmora::platform::atspi
