#pragma once

#include <gtk/gtk.h>

namespace velmora::shell::gtk {

// The popup of `window` that holds the keyboard, if the window's focus went there: a shown popup
// window (the list of a `<select>`, a context menu, a menu shown for the window) made for this
// window, while the program holds the keyboard grab such a popup takes. Main thread only.
GtkWindow* own_popup_holding_keyboard(GtkWindow* window);

}  // namespace velmora::shell::gtk
