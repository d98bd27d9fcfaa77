// Global shortcuts registered by a page of the real shell, pressed on the X server by XTest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/support/shared_shell_test.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace velmora {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The keyboard a user types on (XTest), and another program that may hold a combination for
// itself. Its grabs go through XCB, whose checked requests answer an error as a value where
// Xlib would call the process-wide error handler that GDK owns.
class Keyboard {
  public:
    Keyboard() : display_(XOpenDisplay(nullptr)), other_(xcb_connect(nullptr, nullptr)) {}
    bool open() const { return display_ != nullptr && xcb_connection_has_error(other_.get()) == 0; }

    // Presses the keys in order and releases them in reverse, as fingers do.
    void chord(const std::vector<KeySym>& keys) {
        for (const auto key : keys) {
            XTestFakeKeyEvent(display_.get(), keycode(key), True, 0);
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            XTestFakeKeyEvent(display_.get(), keycode(*key), False, 0);
        }
        XSync(display_.get(), False);
    }

    // The other program grabs the combination: 0, or the X error code (10: BadAccess).
    int hold(KeySym key, std::uint16_t modifiers) {
        const auto cookie = xcb_grab_key_checked(other_.get(), 0, root(), modifiers, keycode(key),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(other_.get(), cookie), &std::free);
        return error ? error->error_code : 0;
    }
    void let_go(KeySym key, std::uint16_t modifiers) {
        xcb_ungrab_key(other_.get(), keycode(key), root(), modifiers);
        xcb_aux_sync();
    }

  private:
    xcb_keycode_t keycode(KeySym key) const { return XKeysymToKeycode(display_.get(), key); }
    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(other_.get())).data->root;
    }
    // A round trip: every request before it has been handled.
    void xcb_aux_sync() {
        std::free(
            xcb_get_input_focus_reply(other_.get(), xcb_get_input_focus(other_.get()), nullptr));
    }

    std::unique_ptr<Display, CloseDisplay> display_;
    std::unique_ptr<xcb_connection_t, Disconnect> other_;
};

constexpr int kBadAccess = 10;

class GlobalShortcutTest : public desktop_testing::SharedShellTest {
  protected:
    void SetUp() override {
        SharedShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(keyboard_.open()) << "no X display";
        // The page keeps what the shell sends it as shortcut events.
        shell_->in_page("settings", R"(
            window.__shortcuts = [];
            if (!window.__recording) {
                window.__recording = true;
                const previous = window.__VELMORA__.event;
                window.__VELMORA__.event = (name, payload) => {
                    if (name === 'global-shortcut') window.__shortcuts.push(payload);
                    previous(name, payload);
                };
            }
            return null;)");
    }
    void TearDown() override { shortcut("unregister_all"); }

    static json::Json shortcut(std::string_view command,
                               const json::Json& args = json::Json::object()) {
        return shell_->call_from_page("settings", "plugin:global-shortcut|" + std::string(command),
                                      args);
    }

    // What the page has received once it holds `count` events, or after 30 s (within the
    // probe's own minute, so a shortfall shows as a count).
    static json::Json received(std::size_t count) {
        return shell_->in_page("settings",
                               "for (let i = 0; i < 300 && window.__shortcuts.length < " +
                                   std::to_string(count) + R"(; i++) {
                await new Promise((r) => setTimeout(r, 100));
            }
            return window.__shortcuts;)");
    }

    static json::Json event(std::string_view text, int id, std::string_view state) {
        return json::Json{{"shortcut", text}, {"id", id}, {"state", state}};
    }

    Keyboard keyboard_;
};

const json::Json kDone = json::Json{{"ok", true}, {"value", nullptr}};

TEST_F(GlobalShortcutTest, ARegisteredShortcutReachesThePageUntilUnregistered) {
    ASSERT_EQ(shortcut("register", {{"shortcuts", {"CommandOrControl+Shift+D"}}}), kDone);
    EXPECT_EQ(shortcut("is_registered", {{"shortcut", "ctrl+shift+d"}}),
              (json::Json{{"ok", true}, {"value", true}}));

    keyboard_.chord({XK_Control_L, XK_Shift_L, XK_d});
    const auto first = received(2);
    ASSERT_EQ(first.size(), 2U) << first;
    const auto id = first[0]["id"].get<int>();
    EXPECT_EQ(first, (json::Json{event("CommandOrControl+Shift+D", id, "Pressed"),
                                 event("CommandOrControl+Shift+D", id, "Released")}));

    // With CapsLock and NumLock on, the same fingers still reach it.
    keyboard_.chord({XK_Caps_Lock});
    keyboard_.chord({XK_Num_Lock});
    keyboard_.chord({XK_Control_L, XK_Shift_L, XK_d});
    keyboard_.chord({XK_Num_Lock});
    keyboard_.chord({XK_Caps_Lock});
    EXPECT_EQ(received(4).size(), 4U);

    // Other modifiers are another combination.
    keyboard_.chord({XK_Control_L, XK_d});
    // Held by the shell, the combination is not free for another program.
    EXPECT_EQ(keyboard_.hold(XK_d, ControlMask | ShiftMask), kBadAccess);
    ASSERT_EQ(shortcut("unregister", {{"shortcuts", {"Control+Shift+KeyD"}}}), kDone);
    keyboard_.chord({XK_Control_L, XK_Shift_L, XK_d});
    // A later shortcut's press arrives after anything the earlier keys could have caused.
    ASSERT_EQ(shortcut("register", {{"shortcuts", {"Ctrl+Shift+E"}}}), kDone);
    keyboard_.chord({XK_Control_L, XK_Shift_L, XK_e});
    const auto after = received(6);
    ASSERT_EQ(after.size(), 6U) << after;
    EXPECT_EQ(after[4]["shortcut"], "Ctrl+Shift+E");
    EXPECT_EQ(after[5]["shortcut"], "Ctrl+Shift+E");
    EXPECT_EQ(shortcut("is_registered", {{"shortcut", "CommandOrControl+Shift+D"}}),
              (json::Json{{"ok", true}, {"value", false}}));
    // Released at the X server too, with every lock variant.
    for (const unsigned locks : {0U, unsigned{LockMask}, unsigned{Mod2Mask | LockMask}}) {
        EXPECT_EQ(keyboard_.hold(XK_d, ControlMask | ShiftMask | locks), 0) << locks;
        keyboard_.let_go(XK_d, ControlMask | ShiftMask | locks);
    }
}

TEST_F(GlobalShortcutTest, ACombinationAnotherProgramHoldsIsRefusedUntilItLetsGo) {
    ASSERT_EQ(keyboard_.hold(XK_k, ControlMask | Mod1Mask), 0);
    EXPECT_EQ(shortcut("register", {{"shortcuts", {"Ctrl+Alt+K"}}}),
              (json::Json{{"ok", false},
                          {"value",
                           "the shortcut `Ctrl+Alt+K` cannot be registered: another program "
                           "holds this key combination"}}));
    EXPECT_EQ(shortcut("is_registered", {{"shortcut", "Ctrl+Alt+K"}}),
              (json::Json{{"ok", true}, {"value", false}}));
    // The lock variants that the refused attempt did get were given back.
    EXPECT_EQ(keyboard_.hold(XK_k, ControlMask | Mod1Mask | LockMask), 0);
    keyboard_.let_go(XK_k, ControlMask | Mod1Mask | LockMask);
    keyboard_.let_go(XK_k, ControlMask | Mod1Mask);

    ASSERT_EQ(shortcut("register", {{"shortcuts", {"Ctrl+Alt+K"}}}), kDone);
    keyboard_.chord({XK_Control_L, XK_Alt_L, XK_k});
    const auto got = received(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0]["shortcut"], "Ctrl+Alt+K");
    EXPECT_EQ(got[0]["state"], "Pressed");
}

}  // namespace
}  // namespace velmora
