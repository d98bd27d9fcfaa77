/*
 * Decides navigation and permission requests for a web view in two signal handlers. Each compares
 * an address with the app's origin, answers the request itself and returns TRUE so that no later
 * handler decides again; response decisions are the exception and are left to WebKit. The handlers
 * keep no state of their own.
 */
#include "shell/gtk/web_view_policy.h"

#include "common/logging.h"
#include "shell/bridge/app_origin.h"

namespace velmora::shell::gtk {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::logger("velmora_lib::shell");
    return logger;
}

// Only the scheme and host reach the log: a refused address may carry page text in its query.
std::string_view origin_of(std::string_view uri) {
    // Without "://" the part before the first colon is kept: "data:abc" has it at 4 and gives
    // "data". Otherwise the search starts 3 characters on, past the separator's own slashes.
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return uri.substr(0, uri.find(':'));
    }
    return uri.substr(0, uri.find_first_of("/?#", scheme_end + 3));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // A response decision is not a navigation decision and has no action to read, so it must leave
    // before the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    // Windows are never created at run time, whatever the page asks for.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        log()->warn("Refused a new window for {}", origin_of(target));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!bridge::is_app_origin(target)) {
        log()->warn("Refused navigation to {}", origin_of(target));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // This is the address of the page the view shows; while there is none, the request is denied.
    const gchar* uri = webkit_web_view_get_uri(view);
    const bool ours = uri != nullptr && bridge::is_app_origin(uri);
    // Stays false for every kind of request other than user media.
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // A request for microphone and camera together is refused as a whole, since the video test
        // fails.
        allow = ours && webkit_user_media_permission_is_for_audio_device(media) &&
                !webkit_user_media_permission_is_for_video_device(media) &&
                !webkit_user_media_permission_is_for_display_device(media);
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        log()->info("Denied a {} permission request", G_OBJECT_TYPE_NAME(request));
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

}  // namespace

// The null data matters: block_policy in the page probe finds the navigation handler by it.
void install_view_policies(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace velmora::shell::gtk
