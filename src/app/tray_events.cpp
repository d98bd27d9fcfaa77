/*
 * Turns tray icon events and tray menu choices into actions on the overlay, the secondary windows
 * or the application itself. Icon events are narrowed to a released left click and a left double
 * click; the others are only logged in readable form. Menu events are matched by item id: quitting
 * and toggling are called straight from the handler, while opening the settings or help window is
 * handed to a background task.
 */
#include <fmt/format.h>

#include "app/background_tasks.h"
#include "app/overlay_toggle.h"
#include "app/tray_menu.h"
#include "app/window_visibility.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Leave exits the switch for the final return, so every path yields a string. Having no default
// lets a compiler that checks enum switches point out an unhandled kind.
std::string_view kind_name(shell::TrayIconEvent::Kind kind) {
    using Kind = shell::TrayIconEvent::Kind;
    switch (kind) {
        case Kind::Click:
            return "Click";
        case Kind::DoubleClick:
            return "DoubleClick";
        case Kind::Enter:
            return "Enter";
        case Kind::Move:
            return "Move";
        case Kind::Leave:
            break;
    }
    return "Leave";
}

std::string_view button_name(shell::MouseButton button) {
    switch (button) {
        case shell::MouseButton::Left:
            return "Left";
        case shell::MouseButton::Right:
            return "Right";
        case shell::MouseButton::Middle:
            break;
    }
    return "Middle";
}

// The diagnostic form of an icon event, naming its kind and fields.
std::string describe(const shell::TrayIconEvent& event) {
    using Kind = shell::TrayIconEvent::Kind;
    // Doubled braces are fmt's escape for literal ones: a left release reads "Click { button:
    // Left, button_state: Up }".
    switch (event.kind) {
        case Kind::Click:
            return fmt::format("Click {{ button: {}, button_state: {} }}",
                               button_name(event.button),
                               event.button_state == shell::MouseButtonState::Up ? "Up" : "Down");
        case Kind::DoubleClick:
            return fmt::format("DoubleClick {{ button: {} }}", button_name(event.button));
        default:
            return std::string(kind_name(event.kind));
    }
}

}  // namespace

void on_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& event) {
    using Kind = shell::TrayIconEvent::Kind;
    const bool left = event.button == shell::MouseButton::Left;
    // Only the Up state toggles, so a click reported once as Down and once as Up does not switch
    // the overlay twice.
    if (event.kind == Kind::Click && left && event.button_state == shell::MouseButtonState::Up) {
        (void)toggle_overlay(app, ToggleEntry::TrayLeftClick);
    } else if (event.kind == Kind::DoubleClick && left) {
        show_overlay_on_double_click(app);
    } else {
        log()->info("Other tray icon event: {}", describe(event));
    }
}

void on_tray_menu_event(shell::Shell& app, const std::string& item_id) {
    log()->info("System tray menu item clicked: {}", item_id);
    if (item_id == "quit") {
        log()->info("Quit requested via system tray menu");
        app.exit(0);
    } else if (item_id == "settings") {
        log()->info("Settings requested via system tray menu");
        // Window operations wait on the main loop, so they run as a task, not in this handler.
        spawn_background(app, [&app] { (void)open_settings_window(app); });
    } else if (item_id == "about") {
        log()->info("About requested via system tray menu");
        // Like the settings task, this one captures `app` by reference, so the shell must outlive
        // it.
        spawn_background(app, [&app] { (void)show_help_window(app); });
    } else if (item_id == "toggle_overlay" || item_id == "context_show_microphone") {
        (void)toggle_overlay(app, ToggleEntry::Menu);
    } else {
        log()->warn("Unknown menu item clicked: {}", item_id);
    }
}

}  // namespace velmora::app
