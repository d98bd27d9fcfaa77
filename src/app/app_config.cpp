/*
 * Builds the application context that the shell starts from: identity, windows, updater, command
 * grants, assets and icon. Only the version, the update endpoint and the update key come from the
 * release settings; the rest is fixed here. The window list and the grant refer to windows by
 * label, so the two have to be kept in step. The icon is drawn pixel by pixel in code instead of
 * being loaded.
 */
#include "app/app_config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "assets/embedded_assets.h"

namespace velmora::app {
namespace {

constexpr std::uint32_t kIconSide = 32;

// Holds what the windows have in common: frameless, transparent, on top, out of the taskbar and of
// fixed size. A change here reaches all of them; only label, page, size and visibility differ per
// call.
shell::WindowDefinition window(std::string label, std::string url, std::uint32_t width,
                               std::uint32_t height, bool visible) {
    shell::WindowDefinition definition;
    definition.label = std::move(label);
    definition.url = std::move(url);
    definition.width = width;
    definition.height = height;
    definition.visible = visible;
    definition.decorations = false;
    definition.transparent = true;
    definition.always_on_top = true;
    definition.skip_taskbar = true;
    definition.resizable = false;
    definition.focus = true;
    return definition;
}

void add_service(std::vector<std::string>& commands, std::string_view service,
                 std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        // Service "window" and name "show" give "plugin:window|show".
        commands.push_back("plugin:" + std::string(service) + "|" + std::string(name));
    }
}

}  // namespace

// The table reads best packed, as the services list their commands.
// clang-format off
std::vector<std::string> granted_builtin_commands() {
    // Only names listed here enter the grant. The window service, for one, gets "hide" and "show"
    // but no "close", so a page that needs another command needs an entry here first.
    std::vector<std::string> commands;
    add_service(commands, "app", {"bundle_type", "identifier", "name", "version", "shell_version"});
    add_service(commands, "event", {"emit", "emit_to", "listen", "unlisten"});
    add_service(commands, "global-shortcut",
                {"is_registered", "register", "unregister", "unregister_all"});
    add_service(commands, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add_service(commands, "menu",
                {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                 "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                 "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"});
    add_service(commands, "path",
                {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add_service(commands, "resources", {"close"});
    add_service(commands, "tray",
                {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                 "set_tooltip", "set_visible"});
    add_service(commands, "webview",
                {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                 "webview_size"});
    add_service(commands, "window",
                {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                 "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                 "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                 "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                 "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                 "outer_position", "outer_size", "primary_monitor", "scale_factor",
                 "set_position", "set_size", "show", "theme", "title"});
    return commands;
}
// clang-format on

shell::Icon default_window_icon() {
    // A blue disc with a white microphone: capsule, stand and foot.
    shell::Icon icon{kIconSide, kIconSide, std::vector<std::uint8_t>(kIconSide * kIconSide * 4)};
    for (std::uint32_t y = 0; y < kIconSide; ++y) {
        for (std::uint32_t x = 0; x < kIconSide; ++x) {
            // The half moves the measurement to the pixel's centre, which keeps the drawing
            // symmetric: columns 15 and 16 lie at -0.5 and 0.5.
            const double dx = x + 0.5 - 16.0;
            const double dy = y + 0.5 - 16.0;
            // The corner pixel lies 15.5 off on both axes, giving 480.5 against a limit of 240.25,
            // so it is outside.
            const bool disc = dx * dx + dy * dy <= 15.5 * 15.5;
            // The capsule: every point within 3.5 px of the segment x = 16, y = 9.5..16.5.
            const double along = std::clamp(y + 0.5, 9.5, 16.5);
            // Row 6 has its centre at 6.5, 3 above the segment, so columns 15 and 16 are inside at
            // about 3.04; row 3 is 6 away and has none.
            const bool capsule = std::hypot(dx, y + 0.5 - along) <= 3.5;
            const double ring = std::sqrt(dx * dx + std::pow(y + 0.5 - 16.0, 2));
            // The row limits keep only the lower part of the ring, which makes an open arc under
            // the capsule instead of a full circle.
            const bool cradle = y >= 16 && y <= 22 && ring >= 5.5 && ring <= 7.0;
            // Two columns wide, 15 and 16, and it shares row 25 with the foot, so the two join
            // without a gap.
            const bool stand = std::abs(dx) <= 1.0 && y >= 22 && y <= 25;
            const bool foot = std::abs(dx) <= 4.5 && y >= 25 && y <= 26;
            // Rows follow one another from the top, so pixel (2, 1) starts at byte (1 * 32 + 2) *
            // 4 = 136.
            std::uint8_t* pixel = &icon.rgba[(y * kIconSide + x) * 4];
            if (!disc) {
                continue;  // transparent
            }
            if (capsule || cradle || stand || foot) {
                pixel[0] = 0xff, pixel[1] = 0xff, pixel[2] = 0xff;
            } else {
                pixel[0] = 0x00, pixel[1] = 0x78, pixel[2] = 0xd4;
            }
            // Reached only inside the disc; without it the coloured pixels would keep an alpha of
            // zero and not show.
            pixel[3] = 0xff;
        }
    }
    return icon;
}

shell::AppContext build_app_context(const ReleaseSettings& release) {
    shell::AppContext context;
    context.identity = {"Velmora", release.version, "com.halvorn.app"};

    // Built apart from the others because it alone gets an initial position, which must be set
    // before it is moved into the list. It is also the only window that starts visible.
    auto overlay = window("overlay", "index.html", 196, 106, true);
    overlay.initial_position = shell::Position{-1, -1};
    context.windows = {
        std::move(overlay),
        window("help", "index.html?window=help", 386, 256, false),
        window("recording-status", "index.html?window=recording-status", 142, 53, false),
        window("settings", "index.html?window=settings", 586, 786, false),
    };

    context.updater.active = true;
    context.updater.dialog = false;
    context.updater.endpoints = {release.update_endpoint};
    context.updater.pubkey = release.update_public_key;

    // The grant covers "overlay" and "settings" but not "help" or "recording-status". A new
    // window's label has to be added here if its page is to call these commands.
    context.permissions = {
        shell::PermissionGrant{{"main", "overlay", "settings"}, granted_builtin_commands()}};
    context.assets = assets::embedded_assets();
    context.default_window_icon = default_window_icon();
    return context;
}

}  // namespace velmora::app
