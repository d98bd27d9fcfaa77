#include "shell/gtk/own_popup.h"

#include <memory>

namespace velmora::shell::gtk {
namespace {

// The window a popup was made for: the one it is transient for, else the one holding the widget
// it is attached to.
GtkWindow* owner_of(GtkWindow* popup) {
    if (GtkWindow* parent = gtk_window_get_transient_for(popup)) {
        return parent;
    }
    GtkWidget* attached = gtk_window_get_attached_to(popup);
    GtkWidget* top = attached != nullptr ? gtk_widget_get_toplevel(attached) : nullptr;
    return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Whether `popup` belongs to `window`, directly or through the popup it opened from (a submenu).
bool made_for(GtkWindow* popup, GtkWindow* window) {
    // Menus nest a few levels at most; the bound ends a cycle of owners.
    constexpr int kDeepestNesting = 8;
    for (int depth = 0; depth < kDeepestNesting && popup != nullptr; ++depth) {
        popup = owner_of(popup);
        if (popup == window) {
            return true;
        }
    }
    return false;
}

}  // namespace

GtkWindow* own_popup_holding_keyboard(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    // A popup takes the keyboard by a grab; without one of this program's the focus went to
    // another program. A tooltip, also a popup made for the window, never takes it.
    if (keyboard == nullptr || !gdk_display_device_is_grabbed(display, keyboard)) {
        return nullptr;
    }
    const std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(),
                                                                   &g_list_free);
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (candidate != window && gtk_widget_get_mapped(GTK_WIDGET(candidate)) &&
            gtk_window_get_window_type(candidate) == GTK_WINDOW_POPUP &&
            gtk_window_get_type_hint(candidate) != GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            made_for(candidate, window)) {
            return candidate;
        }
    }
    return nullptr;
}

}  // namespace velmora::shell::gtk
