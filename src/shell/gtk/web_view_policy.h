#pragma once

#include <webkit2/webkit2.h>

namespace velmora::shell::gtk {

// Keeps a view on the app's own origin: navigation elsewhere and every new window are
// refused; the microphone is granted to our origin only and every other permission denied.
void install_view_policies(WebKitWebView* view);

}  // namespace velmora::shell::gtk
