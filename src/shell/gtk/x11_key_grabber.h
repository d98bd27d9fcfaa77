#pragma once

#include <gdk/gdk.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/main_thread.h"
#include "shell/shortcuts/key_grabber.h"

namespace velmora::shell::gtk {

// The X keysym name ("d", "F5", "KP_Add", "XF86AudioMute") for an accelerator's key name;
// none for a name this back-end does not know.
std::optional<std::string_view> x_keysym_name(std::string_view key);

// Key grabs on the X root window through GDK's display connection. Each combination is
// grabbed once per state of NumLock and CapsLock, since X matches the lock modifiers exactly;
// a GDK event filter takes the grabbed presses before GTK sees them. Every X call runs on the
// main thread. On a display that is not X11 every grab is refused.
class X11KeyGrabber final : public shortcuts::KeyGrabber {
  public:
    // Main thread, after GTK is initialised.
    explicit X11KeyGrabber(MainThread& main);
    ~X11KeyGrabber() override;
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    void on_key(KeyHandler handler) override;
    Result<void> grab(const shortcuts::Accelerator& accelerator) override;
    void ungrab(const shortcuts::Accelerator& accelerator) override;

  private:
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;  // X modifier mask, without the lock modifiers
    };

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* event, gpointer self);
    GdkFilterReturn take_key(const void* native);
    std::vector<unsigned> lock_variants() const;
    void release_grab(const Grab& grab);

    MainThread& main_;
    GdkDisplay* display_ = nullptr;  // null when the display is not X11
    unsigned numlock_mask_ = 0;
    KeyHandler handler_;
    std::map<shortcuts::Accelerator, Grab> grabs_;
    // Keys whose press went out, by keycode: their release counts whatever modifiers are
    // still down by then.
    std::map<unsigned, shortcuts::Accelerator> held_;
};

}  // namespace velmora::shell::gtk
