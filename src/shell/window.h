#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/geometry.h"

namespace velmora::shell {

template <typename T>
using Result = std::expected<T, std::string>;

enum class WindowEvent {
    Focused,
    // The keyboard focus left the window for something other than one of its own popups.
    Unfocused,
    // The keyboard focus went from the window into one of its own popups (the list of a
    // `<select>`, a context menu, a menu shown for the window), which hold it while open.
    PopupOpened,
    // That popup closed. The focus comes back to the window (Focused) unless, while the popup
    // was open, another program took it.
    PopupClosed,
    // The window became visible, or was hidden (by the program or a close request).
    Shown,
    Hidden,
    CloseRequested,
    Destroyed,
};

using WindowListener = std::function<void(WindowEvent)>;
using ListenerId = std::uint64_t;

// One of the windows the shell created at start, looked up by label. Every operation may be
// called from any thread; the back-end runs it on the main thread and waits for the answer.
class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Result<Position> outer_position() = 0;
    virtual Result<Size> outer_size() = 0;
    virtual Result<void> set_position(Position position) = 0;
    virtual Result<void> set_size(Size size) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<void> set_focus() = 0;
    // Whether the keyboard focus is in the window now (itself, or one of its own popups that
    // holds it), as the display server has it at the call: the focus events that tell of a
    // change may still be on their way.
    virtual Result<bool> holds_focus() = 0;

    // The primary monitor as seen from this window; none when the shell knows of no monitor.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;

    // Listeners run on the main thread.
    virtual ListenerId on_event(WindowListener listener) = 0;
    virtual void remove_listener(ListenerId id) = 0;
};

}  // namespace velmora::shell
