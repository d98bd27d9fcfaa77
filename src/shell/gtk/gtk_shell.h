#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge/builtin_commands.h"
#include "shell/bridge/page_message.h"
#include "shell/gtk/app_window.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/tray_indicator.h"
#include "shell/gtk/x11_key_grabber.h"
#include "shell/page_reload_policy.h"
#include "shell/shell_host.h"
#include "shell/shortcuts/global_shortcuts.h"

namespace velmora::shell::gtk {

// The application handle of the GTK back-end: the configured windows with their pages, the
// page bridge, the tray, timers, clipboard, the global-shortcut service and the loop's exit.
class GtkShell final : public Shell {
  public:
    GtkShell(const AppContext& context, const ShellHooks& hooks, std::shared_ptr<MainThread> main);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Main thread: creates every configured window in table order and loads its page; only
    // the windows configured visible are shown.
    void create_windows();
    // Main thread: runs the loop until exit() and answers the exit code.
    int run_loop();
    // Main thread, after the loop: destroys the windows and the tray.
    void close();

    std::shared_ptr<Window> window(std::string_view label) override;
    Result<void> emit(std::string_view event, const json::Json& payload) override;
    Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec shape) override;
    void on_menu_event(std::function<void(const std::string& item_id)> handler) override;
    void on_close_requested(std::function<void(const std::string& label)> handler) override;
    Result<void> start_timer(std::chrono::milliseconds delay,
                             std::function<void()> callback) override;
    Result<void> write_clipboard_text(std::string_view text) override;
    void exit(int code) override;
    Result<std::filesystem::path> app_data_dir() override;
    std::string package_version() const override;

  private:
    void on_page_message(AppWindow& window, std::string_view message);
    void on_page_ended(AppWindow& window, WebKitWebProcessTerminationReason reason);
    void on_page_restored(AppWindow& window);
    // Settles a program command's call on the main thread; an answer its page can no longer
    // take goes to the lost-answer hook instead.
    void post_command_answer(std::weak_ptr<AppWindow> target, std::uint64_t page_generation,
                             std::uint64_t id, LostAnswer call);
    void report_lost_answer(const LostAnswer& lost);
    Result<void> on_posted_call(WebKitWebView* view, const bridge::ReadBody& read);
    void dispatch_page_call(AppWindow& window, bridge::PageMessage message);
    Result<void> send_event(std::vector<std::weak_ptr<AppWindow>> targets, std::string_view event,
                            const json::Json& payload);
    void notify_menu_event(const std::string& item_id);
    void notify_close_requested(const std::string& label);
    void notify_all(const std::vector<std::function<void(const std::string&)>>& handlers,
                    const std::string& value);

    const AppContext& context_;
    const ShellHooks& hooks_;
    std::shared_ptr<MainThread> main_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::shared_ptr<AppWindow>> windows_;
    // By window label; main thread only.
    std::map<std::string, PageReloadPolicy, std::less<>> reload_policies_;
    // Set once the windows are being closed: what their pages no longer take is not news then.
    bool closing_ = false;
    // Starts with no shortcut; pages register theirs through the built-in commands.
    X11KeyGrabber key_grabber_;
    shortcuts::GlobalShortcuts shortcuts_;
    bridge::BuiltinCommands builtins_;
    std::mutex handlers_mutex_;
    std::vector<std::function<void(const std::string&)>> menu_handlers_;
    std::vector<std::function<void(const std::string&)>> close_handlers_;
    std::vector<std::shared_ptr<TrayIndicator>> trays_;
    GMainLoop* loop_ = nullptr;
    std::mutex exit_mutex_;
    bool exit_requested_ = false;
    int exit_code_ = 0;
};

}  // namespace velmora::shell::gtk
