#pragma once

#include <string>
#include <string_view>

namespace velmora::shell::bridge {

// The app's own origin: the pages are served from it and only pages at it may call commands.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://localhost";
// Added to a page's address when it is loaded again after its web process ended.
inline constexpr std::string_view kRestartedQuery = "restarted=1";

// True when `uri` lies at the app's own origin (scheme and host exact, any path and query).
bool is_app_origin(std::string_view uri);

// The full address of a page address relative to the origin ("index.html?window=help").
std::string app_page_uri(std::string_view relative);

}  // namespace velmora::shell::bridge
