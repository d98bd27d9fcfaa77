#pragma once

#include <webkit2/webkit2.h>

#include "shell/asset_table.h"

namespace velmora::shell::gtk {

// The header every served file carries: scripts, styles and images from our origin only.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

// Serves the embedded assets as the app's own origin ("velmora://localhost"), registered as a
// secure, CORS-enabled scheme so module scripts and media capture work there.
void register_app_scheme(WebKitWebContext* context, AssetTable assets);

}  // namespace velmora::shell::gtk
