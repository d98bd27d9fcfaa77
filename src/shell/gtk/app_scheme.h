#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/asset_table.h"
#include "shell/bridge/page_message.h"

namespace velmora::shell::gtk {

// The header every served file carries: scripts, styles and images from our origin only.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

// Takes a call a page posted with byte arrays, from the view that posted it; answers why not when
// the call is dropped unanswered.
using PostedCallHandler =
    std::function<Result<void>(WebKitWebView* view, const bridge::ReadBody& read)>;

// Serves the embedded assets as the app's own origin ("velmora://localhost"), registered as a
// secure, CORS-enabled scheme so module scripts and media capture work there; a POST to
// bridge::kPostedCallPath goes to `posted_call`.
void register_app_scheme(WebKitWebContext* context, AssetTable assets,
                         PostedCallHandler posted_call);

}  // namespace velmora::shell::gtk
