#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/signal_connection.h"
#include "shell/window.h"

namespace velmora::shell::gtk {

class AppWindow;

// What a window hands to its shell; both run on the main thread.
struct WindowHooks {
    // The text lives only during the call (a recording's call is tens of megabytes: the receiver
    // copies what it keeps, once).
    std::function<void(AppWindow&, std::string_view message)> on_page_message;
    std::function<void(const std::string& label)> on_close_requested;
    // The page's web process ended (crashed, ran out of memory, or was ended).
    std::function<void(AppWindow&, WebKitWebProcessTerminationReason reason)> on_page_ended;
};

// One configured window: an undecorated, transparent, always-on-top GtkWindow holding the
// web view of its page. Created on the main thread at start and kept until the loop ends;
// a close request only hides it. Its signal handlers go with it, closed or not.
class AppWindow final : public Window, public std::enable_shared_from_this<AppWindow> {
  public:
    // `related` (optional): an earlier view whose web process this view shares.
    AppWindow(const WindowDefinition& definition, WebKitWebContext* context, WebKitWebView* related,
              MainThread& main, WindowHooks hooks);
    ~AppWindow() override = default;
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Destroys the native window once the loop has ended; main thread only. Later operations
    // fail with the loop-ended text.
    void close();

    // Loads the page; separate from construction so signal handlers see a finished object.
    void load(const std::string& uri);
    // Loads the page again after its process ended, telling it so in its address; main thread.
    void reload_after_end();
    // In place of a page that cannot be loaded again: a native text saying so; main thread.
    void show_page_failure(const std::string& text);
    // Moves on each time the page's process ends: an answer to a call made before cannot reach
    // the page. Main thread only.
    std::uint64_t page_generation() const { return page_generation_; }
    // True once for the first call of a page loaded again after its process ended: its script
    // runs, which on a busy machine is seconds after the load itself finished. Main thread only.
    bool take_page_restored() { return std::exchange(restoring_, false); }

    const std::string& label() const override { return label_; }
    Result<Position> outer_position() override;
    Result<Size> outer_size() override;
    Result<void> set_position(Position position) override;
    Result<void> set_size(Size size) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<bool> is_visible() override;
    Result<void> set_focus() override;
    Result<bool> holds_focus() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    ListenerId on_event(WindowListener listener) override;
    void remove_listener(ListenerId id) override;

    // Main thread only.
    WebKitWebView* view() const { return view_; }
    // Evaluates a script in the page, ignoring its result; main thread only.
    void run_script(const std::string& script);
    // Evaluates a script in the page and tells `done` whether it ran and answered true; main
    // thread only.
    void run_checked_script(const std::string& script, std::function<void(bool)> done);

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_show(GtkWidget*, gpointer self);
    static void on_hide(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_popup_unmap(GtkWidget*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                  gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);

    // Runs a window operation on the main thread; fails once the window is closed.
    template <typename T>
    Result<T> on_window(const std::function<Result<T>()>& operation) {
        return main_.call<T>([&]() -> Result<T> {
            if (window_ == nullptr) {
                return std::unexpected(kLoopEndedText);
            }
            return operation();
        });
    }

    void notify(WindowEvent event);
    // Follows the window's own popup that took the keyboard until it closes.
    void watch_popup(GtkWindow* popup);
    void stop_watching_popup();
    int scale() const;

    const std::string label_;
    MainThread& main_;
    WindowHooks hooks_;
    GtkWidget* window_ = nullptr;  // owned until close()
    WebKitWebView* view_ = nullptr;
    std::string page_uri_;
    std::uint64_t page_generation_ = 0;
    // A page loaded again after its process ended has not called the program yet.
    bool restoring_ = false;
    // The view taken out of the window for the failure text, kept until close().
    GObjectPtr<GtkWidget> removed_view_;
    // The handlers of the window, its view and the own popup that holds the keyboard (while it
    // is shown), all with this object as their data.
    std::vector<SignalConnection> connections_;
    SignalConnection popup_unmap_;
    std::mutex listeners_mutex_;
    ListenerId next_listener_ = 1;
    std::map<ListenerId, WindowListener> listeners_;
};

}  // namespace velmora::shell::gtk
