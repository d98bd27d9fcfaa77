#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/gobject_ptr.h"

namespace velmora::shell::gtk {

// The web context every window's page runs in. Ephemeral: the pages keep nothing on disk
// between runs. Its web process measures its own memory every five minutes instead of every
// thirty seconds: each measurement reads the whole of /proc/self/smaps (tens of milliseconds),
// and the pages are our own small ones; memory pressure of the whole system still reaches it at
// once.
GObjectPtr<WebKitWebContext> new_page_context();

}  // namespace velmora::shell::gtk
