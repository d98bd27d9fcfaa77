#pragma once

#include <functional>

#include "shell/shortcuts/accelerator.h"
#include "shell/window.h"

namespace velmora::shell::shortcuts {

enum class KeyState {
    Pressed,
    Released,
};

// A desktop's system-wide key grabs: while a combination is grabbed its key presses come to
// this program whichever window has the focus. Back-ends: X11 key grabs on the root window
// (shell/gtk) and the double of the tests. Called on the shell's main thread; the handler
// runs there too.
class KeyGrabber {
  public:
    using KeyHandler = std::function<void(const Accelerator&, KeyState)>;

    virtual ~KeyGrabber() = default;

    // Receives every press and release of a grabbed combination; an empty handler stops them.
    virtual void on_key(KeyHandler handler) = 0;
    // Fails when the desktop refuses (another program holds the combination, the key is not on
    // the keyboard, no desktop that allows grabs); nothing stays grabbed then.
    virtual Result<void> grab(const Accelerator& accelerator) = 0;
    virtual void ungrab(const Accelerator& accelerator) = 0;
};

}  // namespace velmora::shell::shortcuts
