#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"

namespace velmora::app {

// The tray menu's check item, kept as shared state so the toggles can set its mark.
struct ToggleOverlayMenuItem {
    std::shared_ptr<shell::CheckMenuItem> item;
};

inline constexpr const char* kTrayIconId = "main";
inline constexpr const char* kTrayTooltip = "Velmora - Voice Transcription Assistant";

// The handlers the shell calls for tray icon events and for menu events of every menu.
void on_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::Shell& app, const std::string& item_id);

}  // namespace velmora::app
