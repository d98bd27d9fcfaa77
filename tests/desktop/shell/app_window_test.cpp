// One window of the GTK shell on its own, GTK's loop run by the test's thread: what its signal
// handlers do once the window object is gone.
#include "shell/gtk/app_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Runs GTK's loop on this thread until `done` answers true (or a generous bound passes).
bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool viewable(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    return window != nullptr && gdk_window_is_viewable(window);
}

// The keyboard focus leaving `widget`'s window as GDK tells it (a grab taken elsewhere is told
// the same way).
void lose_focus(GtkWidget* widget) {
    const std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(
        gdk_event_new(GDK_FOCUS_CHANGE), &gdk_event_free);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = FALSE;
    gtk_widget_send_focus_change(widget, event.get());
}

// Handlers on `instance` whose data is `data`.
bool has_handler_with(gpointer instance, const void* data) {
    return g_signal_handler_find(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                 const_cast<void*>(data)) != 0;
}

TEST(AppWindowTest, AWindowGoneWithoutCloseLeavesNoHandlerOnItsPopupOrItsNativeWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    MainThread main;
    WindowDefinition definition;
    definition.label = "settings";
    definition.width = 300;
    definition.height = 200;
    auto window = std::make_shared<AppWindow>(definition, webkit_web_context_get_default(), nullptr,
                                              main, WindowHooks{});
    std::vector<WindowEvent> events;
    window->on_event([&events](WindowEvent event) { events.push_back(event); });
    ASSERT_TRUE(window->show());
    GtkWidget* native = gtk_widget_get_toplevel(GTK_WIDGET(window->view()));
    ASSERT_TRUE(pump_until([&] { return viewable(native); }));
    events.clear();

    // A list of the window, as a `<select>` opens one: a popup made for it that takes the
    // keyboard, which the window then follows until it closes.
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(native));
    gtk_window_resize(GTK_WINDOW(popup), 120, 60);
    gtk_widget_show(popup);
    ASSERT_TRUE(pump_until([&] { return viewable(popup); }));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    ASSERT_EQ(gdk_seat_grab(seat, gtk_widget_get_window(popup), GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                            nullptr, nullptr, nullptr, nullptr),
              GDK_GRAB_SUCCESS);
    lose_focus(native);
    ASSERT_EQ(events, std::vector<WindowEvent>{WindowEvent::PopupOpened});
    ASSERT_TRUE(has_handler_with(popup, window.get()));

    // The window object goes without close(): its handlers go with it.
    const void* gone = window.get();
    window.reset();
    EXPECT_FALSE(has_handler_with(popup, gone)) << "the popup's watch outlived the window";
    EXPECT_FALSE(has_handler_with(native, gone));

    // The popup closing and the native window losing the focus run nothing of it.
    gdk_seat_ungrab(seat);
    gtk_widget_hide(popup);
    lose_focus(native);
    pump_until([] { return !gtk_events_pending(); });
    EXPECT_EQ(events.size(), 1u) << "a handler ran for the window that is gone";
    gtk_widget_destroy(popup);
}

}  // namespace
}  // namespace velmora::shell::gtk
