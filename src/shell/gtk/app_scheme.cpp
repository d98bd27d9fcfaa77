#include "shell/gtk/app_scheme.h"

#include <memory>
#include <string>

#include "common/logging.h"
#include "shell/assets/asset_request.h"
#include "shell/bridge/app_origin.h"

namespace velmora::shell::gtk {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error =
        g_error_new_literal(g_quark_from_static_string("velmora-assets"), 404, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    static const auto log = logging::logger("velmora_lib::shell");
    const auto& assets = *static_cast<const AssetTable*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !bridge::is_app_origin(uri)) {
        finish_with_error(request, "not the app's origin");
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::resolve_asset_request(assets, path != nullptr ? path : "/");
    if (!served) {
        log->error("{}", served.error());
        finish_with_error(request, served.error());
        return;
    }
    auto bytes = std::make_unique<std::vector<std::uint8_t>>(std::move(served->bytes));
    const auto size = bytes->size();
    const auto* start = bytes->data();
    GBytes* body = g_bytes_new_with_free_func(
        start, size,
        [](gpointer owned) {
            std::unique_ptr<std::vector<std::uint8_t>>(
                static_cast<std::vector<std::uint8_t>*>(owned))
                .reset();
        },
        bytes.release());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);

    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void forget(gpointer data) {
    std::unique_ptr<AssetTable>(static_cast<AssetTable*>(data)).reset();
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AssetTable assets) {
    const std::string scheme(bridge::kAppScheme);
    auto table = std::make_unique<AssetTable>(assets);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, table.release(), forget);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::shell::gtk
