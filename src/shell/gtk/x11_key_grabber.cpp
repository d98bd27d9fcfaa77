/*
 * Turns accelerators into key grabs on the X root window and the resulting key events into pressed
 * and released reports. grab goes from key name to keysym to keycode, grabs the key once per
 * lock-key state and records it in grabs_. A GDK filter compares key presses with that record and
 * remembers a match in held_ until its release. These maps and the handler are used on the main
 * thread, through MainThread or from the filter, and so need no lock. The constructor calls GDK
 * directly and must itself run there.
 */
#include "shell/gtk/x11_key_grabber.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <string>

namespace velmora::shell::gtk {
namespace {

using shortcuts::Accelerator;

// Pairs a key name as accelerators spell it with the name XStringToKeysym understands.
struct KeysymName {
    std::string_view key;
    std::string_view keysym;
};

// Letters, digits and F-keys are worked out; the rest by name.
constexpr KeysymName kKeysyms[] = {
    {"Backquote", "grave"},
    {"Backslash", "backslash"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Comma", "comma"},
    {"Equal", "equal"},
    {"Minus", "minus"},
    {"Period", "period"},
    {"Quote", "apostrophe"},
    {"Semicolon", "semicolon"},
    {"Slash", "slash"},
    {"Backspace", "BackSpace"},
    {"CapsLock", "Caps_Lock"},
    {"Enter", "Return"},
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Delete", "Delete"},
    {"End", "End"},
    {"Home", "Home"},
    {"Insert", "Insert"},
    {"PageDown", "Next"},
    {"PageUp", "Prior"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"ArrowUp", "Up"},
    {"Escape", "Escape"},
    {"NumLock", "Num_Lock"},
    {"Numpad0", "KP_0"},
    {"Numpad1", "KP_1"},
    {"Numpad2", "KP_2"},
    {"Numpad3", "KP_3"},
    {"Numpad4", "KP_4"},
    {"Numpad5", "KP_5"},
    {"Numpad6", "KP_6"},
    {"Numpad7", "KP_7"},
    {"Numpad8", "KP_8"},
    {"Numpad9", "KP_9"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadSubtract", "KP_Subtract"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
};

// Keysym names of single letters and digits are the characters themselves (lower-case letters).
constexpr std::string_view kCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The modifiers that tell accelerators apart. Masking an event's state with this drops the lock
// bits: Control with CapsLock on is 4 | 2 = 6 and becomes 4, which equals the recorded grab.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Alt and Super are taken to be Mod1 and Mod4, the usual layout, while NumLock's modifier is
// looked up. Control with Alt gives 4 | 8 = 12.
unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    mask |= (modifiers & shortcuts::kShift) != 0 ? ShiftMask : 0;
    mask |= (modifiers & shortcuts::kControl) != 0 ? ControlMask : 0;
    mask |= (modifiers & shortcuts::kAlt) != 0 ? Mod1Mask : 0;
    mask |= (modifiers & shortcuts::kSuper) != 0 ? Mod4Mask : 0;
    return mask;
}

struct FreeModifierMap {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// NumLock sits on whichever modifier the keyboard map gives it (usually Mod2).
unsigned find_numlock_mask(Display* x) {
    const KeyCode numlock = XKeysymToKeycode(x, XK_Num_Lock);
    const std::unique_ptr<XModifierKeymap, FreeModifierMap> map(XGetModifierMapping(x));
    // Unused slots in the modifier map hold keycode 0, so a keyboard without NumLock would
    // otherwise match the first empty slot.
    if (numlock == 0 || !map) {
        return 0;
    }
    // The map is eight rows of max_keypermod keycodes, and the row number is the modifier's bit.
    // With 4 per row, a match at index 16 is row 4, so the mask is 1 << 4 = 16, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == numlock) {
                return 1U << modifier;
            }
        }
    }
    return 0;
}

}  // namespace

// Gives no value for a name it does not know. An F-key name comes back as a view of the argument
// itself, so the result must not outlast the caller's string.
std::optional<std::string_view> x_keysym_name(std::string_view key) {
    if ((key.size() == 4 && key.starts_with("Key")) ||
        (key.size() == 6 && key.starts_with("Digit"))) {
        // "KeyQ" finds Q at 42 and takes 42 - 26 = 16, which is "q"; "Digit7" finds 7 at 59 and
        // keeps it.
        const char c = key.back();
        const auto at = kCharacters.find(c);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        // Upper-case letters map to their lower-case keysym: the key, not the character.
        return kCharacters.substr(c >= 'A' && c <= 'Z' ? at - 26 : at, 1);
    }
    for (const auto& entry : kKeysyms) {
        if (entry.key == key) {
            return entry.keysym;
        }
    }
    // F1..F24 are named as the keysyms are.
    if (key.size() >= 2 && key[0] == 'F' &&
        std::ranges::all_of(key.substr(1), [](char c) { return c >= '0' && c <= '9'; })) {
        // The size test keeps out a bare "F", for which all_of would be true. The number is not
        // limited here: "F99" passes, and grab refuses it because X has no such keysym.
        return key;
    }
    return std::nullopt;
}

X11KeyGrabber::X11KeyGrabber(MainThread& main) : main_(main) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    // Set only for an X11 display; grab and the destructor take a null display_ to mean that there
    // is nothing to work with.
    display_ = display;
    numlock_mask_ = find_numlock_mask(GDK_DISPLAY_XDISPLAY(display_));
    // Without a window: the filter sees every X event before GDK translates it.
    gdk_window_add_filter(nullptr, &X11KeyGrabber::filter, this);
}

// The filter holds a bare pointer to this object, so it is removed before the grabs are released
// and the members go. From another thread this works only while MainThread still accepts work.
X11KeyGrabber::~X11KeyGrabber() {
    if (display_ == nullptr) {
        return;
    }
    (void)main_.run([this] {
        gdk_window_remove_filter(nullptr, &X11KeyGrabber::filter, this);
        for (const auto& [accelerator, grab] : grabs_) {
            release_grab(grab);
        }
        grabs_.clear();
    });
}

// Stored on the main thread, where take_key reads it. Capturing the argument by reference works
// because run does not return before the work has run.
void X11KeyGrabber::on_key(KeyHandler handler) {
    (void)main_.run([this, &handler] { handler_ = std::move(handler); });
}

// X compares a grab's modifiers exactly, so a grab for Control alone misses the key while CapsLock
// or NumLock is on. Each lock state needs its own grab: with NumLock at 16 the variants are 0, 2,
// 16 and 18.
std::vector<unsigned> X11KeyGrabber::lock_variants() const {
    std::vector<unsigned> variants{0, LockMask};
    if (numlock_mask_ != 0) {
        variants.push_back(numlock_mask_);
        variants.push_back(numlock_mask_ | LockMask);
    }
    return variants;
}

void X11KeyGrabber::release_grab(const Grab& grab) {
    Display* x = GDK_DISPLAY_XDISPLAY(display_);
    gdk_x11_display_error_trap_push(display_);
    for (const unsigned variant : lock_variants()) {
        XUngrabKey(x, static_cast<int>(grab.keycode), grab.modifiers | variant,
                   DefaultRootWindow(x));
    }
    // Synchronous, so another program may take the combination as soon as this returns; an
    // error here only means there was no grab to release.
    [[maybe_unused]] const int error = gdk_x11_display_error_trap_pop(display_);
}

// An accelerator enters grabs_ only after every lock variant has been granted, so an entry there
// stands for a complete grab.
Result<void> X11KeyGrabber::grab(const Accelerator& accelerator) {
    return main_.call<void>([&]() -> Result<void> {
        if (display_ == nullptr) {
            return std::unexpected("global shortcuts need an X11 display");
        }
        // Repeating a grab succeeds without asking the server again; grabs are not counted, so a
        // single ungrab ends it.
        if (grabs_.contains(accelerator)) {
            return {};
        }
        const auto name = x_keysym_name(accelerator.key);
        // Copied into a string because XStringToKeysym needs a terminating null: a letter's name
        // is a one-character view into kCharacters, and reading would run on into the rest.
        const KeySym symbol = name ? XStringToKeysym(std::string(*name).c_str()) : NoSymbol;
        Display* x = GDK_DISPLAY_XDISPLAY(display_);
        const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
        if (keycode == 0) {
            return std::unexpected("the key " + accelerator.key + " is not on this keyboard");
        }
        const Grab grab{keycode, x_modifiers(accelerator.modifiers)};
        // Without the trap, GDK's own error handler would end the program when the server refuses
        // a grab.
        gdk_x11_display_error_trap_push(display_);
        for (const unsigned variant : lock_variants()) {
            // With owner events False, the key is reported to the root window even when one of
            // this program's windows has the focus, and take_key looks for it there. The async
            // modes keep keyboard and pointer events flowing during the grab.
            XGrabKey(x, keycode, grab.modifiers | variant, DefaultRootWindow(x), False,
                     GrabModeAsync, GrabModeAsync);
        }
        // XGrabKey only sends a request; the pop waits for the server, so a refusal of any variant
        // shows up here.
        const int error = gdk_x11_display_error_trap_pop(display_);
        if (error != 0) {
            // Some lock variants may have been granted; none of them may stay.
            release_grab(grab);
            // BadAccess is how X reports that another client already holds the combination.
            if (error == BadAccess) {
                return std::unexpected("another program holds this key combination");
            }
            return std::unexpected("the X server refused the key grab (error " +
                                   std::to_string(error) + ")");
        }
        grabs_.emplace(accelerator, grab);
        return {};
    });
}

// An accelerator that was never grabbed is ignored. held_ is left alone, so a key pressed before
// the ungrab can still be matched when its release arrives.
void X11KeyGrabber::ungrab(const Accelerator& accelerator) {
    (void)main_.run([&] {
        const auto found = grabs_.find(accelerator);
        if (found == grabs_.end()) {
            return;
        }
        release_grab(found->second);
        grabs_.erase(found);
    });
}

GdkFilterReturn X11KeyGrabber::filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<X11KeyGrabber*>(self)->take_key(native);
}

GdkFilterReturn X11KeyGrabber::take_key(const void* native) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = event->xkey;
    // Grabbed keys arrive on the root window; key events for other windows are ordinary typing and
    // go on to GDK.
    if (key.window != DefaultRootWindow(GDK_DISPLAY_XDISPLAY(display_))) {
        return GDK_FILTER_CONTINUE;
    }
    std::optional<Accelerator> which;
    shortcuts::KeyState state = shortcuts::KeyState::Pressed;
    if (event->type == KeyPress) {
        const unsigned modifiers = key.state & kModifierMask;
        const auto found = std::ranges::find_if(grabs_, [&](const auto& entry) {
            return entry.second.keycode == key.keycode && entry.second.modifiers == modifiers;
        });
        if (found != grabs_.end()) {
            which = found->first;
            // Remembered by keycode alone because the modifiers may change before the release: if
            // Control is let go first, the key's release no longer carries the Control bit.
            held_[key.keycode] = found->first;
        }
    } else if (const auto held = held_.find(key.keycode); held != held_.end()) {
        which = std::move(held->second);
        held_.erase(held);
        state = shortcuts::KeyState::Released;
    }
    // Reached by a press that matches no grab and by a release whose press was not remembered.
    if (!which) {
        return GDK_FILTER_CONTINUE;
    }
    // Copied: the handler may replace itself while it runs.
    const auto handler = handler_;
    if (handler) {
        handler(*which, state);
    }
    // Ends the event here, so GDK does not also deliver it as a key event of its own.
    return GDK_FILTER_REMOVE;
}

}  // namespace velmora::shell::gtk
