#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/geometry.h"

namespace velmora::shell {

struct WindowDefinition {
    std::string label;
    std::string url;  // relative to the app's own origin: "index.html?window=help"
    // Content size in logical pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<Position> initial_position;  // logical pixels
    bool visible = false;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool skip_taskbar = true;
    bool resizable = false;
    bool focus = true;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct UpdaterSettings {
    bool active = true;
    bool dialog = false;
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// Which built-in "plugin:" commands each window may call.
struct PermissionGrant {
    std::vector<std::string> window_labels;
    std::vector<std::string> commands;
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The constant configuration the shell takes over at start.
struct AppContext {
    Identity identity;
    std::vector<WindowDefinition> windows;
    UpdaterSettings updater;
    std::vector<PermissionGrant> permissions;
    Icon default_window_icon;
    // The built web interface that every window's page address is answered from.
    AssetTable assets;
};

}  // namespace velmora::shell
