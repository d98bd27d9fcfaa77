#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace velmora::fakes {

// A shell without a desktop: windows are plain records, and every operation is written to
// one ordered journal ("overlay.show", "emit overlay-toggle true", ...). Any operation can be
// made to fail by its journal name.
class FakeShell final : public shell::Shell {
  public:
    FakeShell();

    // Windows: the four of the program at their configured sizes, hidden, at (0, 0).
    void add_window(const std::string& label, shell::Size size, shell::Position position = {},
                    bool visible = false);
    void remove_window(const std::string& label);
    void set_primary_monitor(std::optional<shell::Monitor> monitor);

    // Makes the named operation ("overlay.show", "emit", "tray", "timer", "clipboard",
    // "app_data_dir", "<label>.set_position", ...) fail with `error` until cleared.
    void fail(const std::string& operation, std::string error = "simulated failure");
    void clear_failures();

    std::vector<std::string> journal() const;
    void clear_journal();

    struct Emitted {
        std::string event;
        json::Json payload;
    };
    std::vector<Emitted> emitted() const;

    // Delivers a window event to that window's listeners, as the main loop would.
    void send_window_event(const std::string& label, shell::WindowEvent event);
    void send_close_request(const std::string& label);
    // What the window's holds_focus() answers from now on (at first false): the display
    // server's focus, which the window events may report only later.
    void set_window_holds_focus(const std::string& label, bool holds);
    void click_menu_item(const std::string& item_id);
    void send_tray_icon_event(const shell::TrayIconEvent& event);
    // Runs the timers that are due (all of them: timers fire in start order).
    void run_timers();
    std::size_t pending_timers() const;
    int window_listener_count(const std::string& label) const;

    std::string clipboard() const;
    std::optional<int> exit_code() const;
    void set_app_data_dir(std::filesystem::path path);

    // shell::Shell
    std::shared_ptr<shell::Window> window(std::string_view label) override;
    shell::Result<void> emit(std::string_view event, const json::Json& payload) override;
    shell::Result<std::shared_ptr<shell::TrayIcon>> create_tray_icon(
        shell::TrayIconSpec shape) override;
    void on_menu_event(std::function<void(const std::string&)> handler) override;
    void on_close_requested(std::function<void(const std::string&)> handler) override;
    shell::Result<void> start_timer(std::chrono::milliseconds delay,
                                    std::function<void()> callback) override;
    shell::Result<void> write_clipboard_text(std::string_view text) override;
    void exit(int code) override;
    shell::Result<std::filesystem::path> app_data_dir() override;
    std::string package_version() const override;
    void set_package_version(std::string version);

    // Shared with the fake windows and tray.
    shell::Result<void> record(const std::string& operation);
    // Fails when `operation` is set to fail, without a journal line (for group names such as
    // "emit" that cover every journal line starting with them).
    shell::Result<void> record_failure_only(const std::string& operation);
    std::optional<shell::Monitor> primary_monitor() const;
    std::optional<shell::TrayIconSpec> tray_spec() const;

  private:
    class FakeWindow;
    class FakeTray;
    class FakeCheckItem;

    mutable std::recursive_mutex mutex_;
    std::vector<std::string> journal_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
    std::optional<shell::Monitor> monitor_;
    std::vector<Emitted> emitted_;
    std::vector<std::function<void(const std::string&)>> menu_handlers_;
    std::vector<std::function<void(const std::string&)>> close_handlers_;
    std::deque<std::function<void()>> timers_;
    std::shared_ptr<FakeTray> tray_;
    std::string clipboard_;
    std::optional<int> exit_code_;
    std::filesystem::path app_data_dir_;
    std::string package_version_ = "1.0.1";
};

}  // namespace velmora::fakes
