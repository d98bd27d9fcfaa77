/*
 * Recognises and builds addresses at the app's origin by comparing and joining text, without
 * parsing them.
 */
#include "shell/bridge/app_origin.h"

namespace velmora::shell::bridge {

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) {
        return false;
    }
    const auto rest = uri.substr(kAppOrigin.size());
    // "velmora://localhost.example" or "velmora://localhost:8080" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_page_uri(std::string_view relative) {
    std::string uri(kAppOrigin);
    // Without the slash "index.html" would run into the host name, and is_app_origin would reject
    // the result.
    if (!relative.starts_with('/')) {
        uri.push_back('/');
    }
    uri.append(relative);
    return uri;
}

}  // namespace velmora::shell::bridge
