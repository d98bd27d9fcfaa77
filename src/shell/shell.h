#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace velmora::shell {

// The desktop webview shell as the program sees it: the application handle that commands,
// tasks and handlers receive. Back-ends: the GTK one (shell/gtk) and the fake of the tests.
class Shell {
  public:
    virtual ~Shell() = default;

    // A window created at start, by label; null for a label that names none.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;

    // Sends an event with a JSON payload to every window. Never waits on the main thread.
    virtual Result<void> emit(std::string_view event, const json::Json& payload) = 0;

    // Shared state by type, first registration wins.
    StateRegistry& state() { return state_; }

    // Builds the tray icon; fails with the back-end's text.
    virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec shape) = 0;
    // Receives the item id of every menu event of the application (tray menu and page menus).
    virtual void on_menu_event(std::function<void(const std::string& item_id)> handler) = 0;
    // Receives every close request of any window.
    virtual void on_close_requested(std::function<void(const std::string& label)> handler) = 0;

    // Runs `callback` once on the main thread after `delay`, once the window events that
    // arrived by then have been delivered; fails when the timer cannot start.
    virtual Result<void> start_timer(std::chrono::milliseconds delay,
                                     std::function<void()> callback) = 0;

    // Puts the text on the clipboard as Unicode text.
    virtual Result<void> write_clipboard_text(std::string_view text) = 0;

    // Ends the event loop; the process then exits with `code`.
    virtual void exit(int code) = 0;

    // The per-user application-data folder for the application identifier (not created here).
    virtual Result<std::filesystem::path> app_data_dir() = 0;

    // The configured package version ("1.0.1").
    virtual std::string package_version() const = 0;

  private:
    StateRegistry state_;
};

}  // namespace velmora::shell
