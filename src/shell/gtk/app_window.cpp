#include "shell/gtk/app_window.h"

#include <gdk/gdkx.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "common/logging.h"
#include "shell/bridge/app_origin.h"
#include "shell/gtk/own_popup.h"
#include "shell/gtk/web_view_policy.h"
#include "shell/gtk/x_focus.h"

namespace velmora::shell::gtk {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::logger("velmora_lib::shell");
    return logger;
}

std::int32_t to_logical(std::int32_t physical, int scale) {
    return physical / scale;
}

// Weston's X window manager (XWayland on weston) places each window it manages itself and
// ignores the program's position, before mapping and after.
bool window_manager_ignores_positions(GdkScreen* screen) {
    return GDK_IS_X11_SCREEN(screen) &&
           std::string_view(gdk_x11_screen_get_window_manager_name(screen)) == "Weston WM";
}

}  // namespace

AppWindow::AppWindow(const WindowDefinition& definition, WebKitWebContext* context,
                     WebKitWebView* related, MainThread& main, WindowHooks hooks)
    : label_(definition.label), main_(main), hooks_(std::move(hooks)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Velmora");
    // The label as the X11 window role lets tools and tests tell the four windows apart.
    gtk_window_set_role(window, label_.c_str());
    gtk_window_set_decorated(window, definition.decorations);
    gtk_window_set_keep_above(window, definition.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
    gtk_window_set_resizable(window, definition.resizable);
    gtk_window_set_focus_on_map(window, definition.focus);
    gtk_window_set_default_size(window, static_cast<gint>(definition.width),
                                static_cast<gint>(definition.height));
    if (definition.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window_, visual);
        }
        gtk_widget_set_app_paintable(window_, TRUE);
    }

    // A user content manager of its own, so a script message tells which window sent it.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Painted without OpenGL: without a GPU (or with a driver that crashes) the GL path runs in a
    // software driver whose faults end the page's process. The pages are small and static;
    // painted on the CPU they look the same, keep their transparency and show sooner.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // All four pages in one web process: a process per window costs about 180 MiB each.
    view_ = related != nullptr
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                               "user-content-manager", manager, "settings",
                                               settings, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", manager, "settings",
                                               settings, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    if (definition.transparent) {
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<gint>(definition.width),
                                static_cast<gint>(definition.height));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    install_view_policies(view_);

    connections_.emplace_back(manager, "script-message-received::velmora",
                              G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "velmora");
    connections_.emplace_back(view_, "web-process-terminated",
                              G_CALLBACK(on_web_process_terminated), this);
    connections_.emplace_back(window_, "delete-event", G_CALLBACK(on_delete), this);
    connections_.emplace_back(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    connections_.emplace_back(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    connections_.emplace_back(window_, "show", G_CALLBACK(on_show), this);
    connections_.emplace_back(window_, "hide", G_CALLBACK(on_hide), this);
    connections_.emplace_back(window_, "destroy", G_CALLBACK(on_destroy), this);

    if (definition.initial_position) {
        gtk_window_move(window, definition.initial_position->x, definition.initial_position->y);
    }
    // Every configured window exists from the start, shown or not, and its page runs.
    gtk_widget_realize(window_);
    if (window_manager_ignores_positions(gtk_widget_get_screen(window_))) {
        // Unmanaged, the window stands where the program puts it (every window here is placed
        // by the program).
        gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
    }
}

void AppWindow::close() {
    if (window_ == nullptr) {
        return;
    }
    connections_.clear();
    stop_watching_popup();
    notify(WindowEvent::Destroyed);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    window_ = nullptr;
    view_ = nullptr;
    removed_view_.reset();
}

void AppWindow::load(const std::string& uri) {
    page_uri_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void AppWindow::reload_after_end() {
    if (view_ == nullptr) {
        return;
    }
    // The page starts as after a crash: what the program holds (where the windows stand, which
    // are shown) stays as it is instead of being set up as at the program's start.
    const auto uri = page_uri_ + (page_uri_.find('?') == std::string::npos ? "?" : "&") +
                     std::string(bridge::kRestartedQuery);
    restoring_ = true;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void AppWindow::show_page_failure(const std::string& text) {
    if (window_ == nullptr || removed_view_) {
        return;
    }
    GtkWidget* view = GTK_WIDGET(view_);
    gint width = 0;
    gint height = 0;
    gtk_widget_get_size_request(view, &width, &height);
    removed_view_ = GObjectPtr<GtkWidget>::share(view);
    gtk_container_remove(GTK_CONTAINER(window_), view);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    // The window keeps its size: the text wraps within it.
    gtk_widget_set_size_request(label, width, height);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    // Readable on the transparent window, whatever lies beneath it.
    const auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        css.get(), "label { background-color: #ffffff; color: #1f2937; padding: 8px; }", -1,
        nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(window_), label);
    gtk_widget_show(label);
}

int AppWindow::scale() const {
    return std::max(1, gtk_widget_get_scale_factor(window_));
}

Result<Position> AppWindow::outer_position() {
    return on_window<Position>([this]() -> Result<Position> {
        gint x = 0;
        gint y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        return Position{x * scale(), y * scale()};
    });
}

Result<Size> AppWindow::outer_size() {
    return on_window<Size>([this]() -> Result<Size> {
        gint width = 0;
        gint height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return Size{static_cast<std::uint32_t>(width * scale()),
                    static_cast<std::uint32_t>(height * scale())};
    });
}

Result<void> AppWindow::set_position(Position position) {
    return on_window<void>([this, position]() -> Result<void> {
        gtk_window_move(GTK_WINDOW(window_), to_logical(position.x, scale()),
                        to_logical(position.y, scale()));
        return {};
    });
}

Result<void> AppWindow::set_size(Size size) {
    return on_window<void>([this, size]() -> Result<void> {
        const auto width = static_cast<gint>(size.width) / scale();
        const auto height = static_cast<gint>(size.height) / scale();
        gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
        gtk_window_resize(GTK_WINDOW(window_), width, height);
        return {};
    });
}

Result<void> AppWindow::show() {
    return on_window<void>([this]() -> Result<void> {
        gtk_widget_show(window_);
        return {};
    });
}

Result<void> AppWindow::hide() {
    return on_window<void>([this]() -> Result<void> {
        gtk_widget_hide(window_);
        return {};
    });
}

Result<bool> AppWindow::is_visible() {
    return on_window<bool>(
        [this]() -> Result<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

Result<void> AppWindow::set_focus() {
    return on_window<void>([this]() -> Result<void> {
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    });
}

Result<bool> AppWindow::holds_focus() {
    return on_window<bool>([this]() -> Result<bool> {
        GdkWindow* own = gtk_widget_get_window(window_);
        if (own != nullptr && GDK_IS_X11_WINDOW(own)) {
            // A popup's grab leaves the server's focus where it was: in the window.
            return x_focus_within(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own));
        }
        // Elsewhere the toolkit's own record is all there is.
        return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE ||
               static_cast<bool>(popup_unmap_);
    });
}

Result<std::optional<Monitor>> AppWindow::primary_monitor() {
    return on_window<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Without a RandR primary output (Xvfb, some X servers) the first monitor stands in.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor == nullptr) {
            return std::optional<Monitor>{};
        }
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return Monitor{Position{area.x * factor, area.y * factor},
                       Size{static_cast<std::uint32_t>(area.width * factor),
                            static_cast<std::uint32_t>(area.height * factor)},
                       static_cast<double>(factor)};
    });
}

ListenerId AppWindow::on_event(WindowListener listener) {
    std::lock_guard guard(listeners_mutex_);
    const auto id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void AppWindow::remove_listener(ListenerId id) {
    std::lock_guard guard(listeners_mutex_);
    listeners_.erase(id);
}

void AppWindow::notify(WindowEvent event) {
    // Copied first: a listener may add or remove listeners while it runs.
    std::vector<WindowListener> current;
    {
        std::lock_guard guard(listeners_mutex_);
        for (const auto& [id, listener] : listeners_) {
            current.push_back(listener);
        }
    }
    for (const auto& listener : current) {
        listener(event);
    }
}

void AppWindow::run_script(const std::string& script) {
    if (view_ == nullptr) {
        return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void AppWindow::run_checked_script(const std::string& script, std::function<void(bool)> done) {
    if (view_ == nullptr) {
        done(false);
        return;
    }
    using Done = std::function<void(bool)>;
    auto owned = std::make_unique<Done>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool answered = value != nullptr && jsc_value_is_boolean(value) &&
                                  jsc_value_to_boolean(value) != FALSE;
            if (value != nullptr) {
                g_object_unref(value);
            }
            if (error != nullptr) {
                g_error_free(error);
            }
            (*done)(answered);
        },
        owned.release());
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<AppWindow*>(self);
    log()->debug("Close requested for window {}; hiding it", window.label_);
    window.notify(WindowEvent::CloseRequested);
    if (window.hooks_.on_close_requested) {
        window.hooks_.on_close_requested(window.label_);
    }
    // Windows live for the whole run: a close request only hides.
    gtk_widget_hide(window.window_);
    return TRUE;
}

gboolean AppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<AppWindow*>(self)->notify(WindowEvent::Focused);
    return FALSE;
}

gboolean AppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<AppWindow*>(self);
    // A list or menu of the window takes the keyboard by a grab, which GDK reports to the
    // window as a focus loss.
    if (GtkWindow* popup = own_popup_holding_keyboard(GTK_WINDOW(window.window_))) {
        log()->debug("The keyboard went to a popup of window {}", window.label_);
        window.watch_popup(popup);
        window.notify(WindowEvent::PopupOpened);
    } else {
        window.notify(WindowEvent::Unfocused);
    }
    return FALSE;
}

void AppWindow::watch_popup(GtkWindow* popup) {
    popup_unmap_ = SignalConnection(popup, "unmap", G_CALLBACK(on_popup_unmap), this);
}

void AppWindow::stop_watching_popup() {
    popup_unmap_.disconnect();
}

void AppWindow::on_popup_unmap(GtkWidget* popup, gpointer self) {
    auto& window = *static_cast<AppWindow*>(self);
    GdkDisplay* display = gtk_widget_get_display(popup);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
    // Only a grab of the popup's own holds the keyboard (a press holds just the pointer).
    const bool grabbed = keyboard != nullptr && gdk_display_device_is_grabbed(display, keyboard);
    log()->debug("The popup of window {} closed (still holding the keyboard: {})", window.label_,
                 grabbed);
    if (grabbed) {
        // A list of the page hides first and lets go of the pointer and keyboard only later (on a
        // busy machine, long enough for a click): a click meanwhile, on the overlay's gear say,
        // would go to the hidden list and be lost.
        if (pointer != nullptr) {
            gtk_device_grab_remove(popup, pointer);
        }
        gtk_device_grab_remove(popup, keyboard);
        gdk_seat_ungrab(seat);
    }
    window.stop_watching_popup();
    window.notify(WindowEvent::PopupClosed);
}

void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
    auto& window = *static_cast<AppWindow*>(self);
    ++window.page_generation_;
    window.restoring_ = false;
    if (window.hooks_.on_page_ended) {
        window.hooks_.on_page_ended(window, reason);
    }
}

void AppWindow::on_show(GtkWidget*, gpointer self) {
    static_cast<AppWindow*>(self)->notify(WindowEvent::Shown);
}

void AppWindow::on_hide(GtkWidget*, gpointer self) {
    static_cast<AppWindow*>(self)->notify(WindowEvent::Hidden);
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<AppWindow*>(self)->notify(WindowEvent::Destroyed);
}

void AppWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
    auto& window = *static_cast<AppWindow*>(self);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) {
        log()->warn("Ignored a bridge message from window {} that is not a text", window.label_);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    if (!text) {
        return;
    }
    const std::string_view message(text.get());
    // Taking a recording's text out of the script engine is a step of its own in a dictation.
    if (message.size() >= 64 * 1024) {
        log()->debug("📥 Bridge message of {} bytes taken from window {} in {} ms", message.size(),
                     window.label_,
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count());
    }
    if (window.hooks_.on_page_message) {
        window.hooks_.on_page_message(window, message);
    }
}

}  // namespace velmora::shell::gtk
