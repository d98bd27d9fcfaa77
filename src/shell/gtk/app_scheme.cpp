/*
 * Answers the requests that pages make under the app's scheme, from memory. serve() is the entry
 * for each request: it refuses a foreign origin, hands a POST on the bridge path to
 * take_posted_call(), and looks up anything else in the asset table. Each path through it finishes
 * the request once, with an error or a response. The table and the bridge handler sit in one heap
 * object that register_app_scheme() gives to the web context and forget() deletes.
 */
#include "shell/gtk/app_scheme.h"

#include <memory>
#include <string>
#include <string_view>

#include "common/logging.h"
#include "shell/assets/asset_request.h"
#include "shell/bridge/app_origin.h"
#include "shell/gtk/gobject_ptr.h"

namespace velmora::shell::gtk {
namespace {

// Travels through WebKit as an untyped pointer, so serve() and forget() must cast to exactly this
// type.
struct SchemeHandlers {
    AssetTable assets;
    PostedCallHandler posted_call;
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    // The 404 is a code in this GError domain, not an HTTP status: the page sees a failed load.
    // Finishing does not take the error over, so it is freed here.
    GError* error =
        g_error_new_literal(g_quark_from_static_string("velmora-assets"), 404, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_empty(WebKitURISchemeRequest* request, int status, std::string_view text) {
    // The stream gets its own copy of the text, freed with it, because WebKit may read after this
    // function returns, when the caller's string is gone. For an empty text the copy is null and
    // the length 0, which makes an empty body.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
        g_memdup2(text.data(), text.size()), static_cast<gssize>(text.size()), g_free));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Whether the request says it carries a call in the bridge's own form. Told by the headers
// alone: WebKitGTK 2.50 crashes in webkit_uri_scheme_request_get_http_body on a body made of a
// Blob or a File, which any script of the page could post here, so nothing else is opened.
bool is_bridge_call(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    return type != nullptr && std::string_view(type) == bridge::kPostedCallContentType;
}

// The body is already in this process; reading it blocks for no more than a copy. It is opened
// only once the handler reads, after it has checked the sender.
void take_posted_call(WebKitURISchemeRequest* request, const PostedCallHandler& posted_call) {
    if (!is_bridge_call(request)) {
        logging::logger("velmora_lib::shell")
            ->warn("Refused a body posted to the bridge that is not a bridge call");
        finish_empty(request, 415, "Not a bridge call");
        return;
    }
    GObjectPtr<GInputStream> body;
    bool opened = false;
    // Captures locals by reference, so the handler may use it only during its call. Successive
    // reads continue in the same stream.
    const bridge::ReadBody read = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // A flag of its own, since the body can be null even after it was asked for; testing the
        // pointer would ask again on each read.
        if (!opened) {
            opened = true;
            body =
                GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
        }
        if (!body || out.empty()) {
            return 0;
        }
        gsize got = 0;
        GError* error = nullptr;
        // Blocks until `out` is full or the body ends, so a count below out.size() means the end:
        // a 10-byte body read into 8-byte buffers gives 8, then 2, then 0.
        if (!g_input_stream_read_all(body.get(), out.data(), out.size(), &got, nullptr, &error)) {
            std::string text = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(std::move(text));
        }
        return static_cast<std::size_t>(got);
    };
    // An unset handler becomes an ordinary error, so the page gets a 400 with that text instead of
    // a std::bad_function_call being thrown.
    auto taken = posted_call ? posted_call(webkit_uri_scheme_request_get_web_view(request), read)
                             : Result<void>(std::unexpected("no bridge"));
    if (taken) {
        finish_empty(request, 204, "");
    } else {
        finish_empty(request, 400, taken.error());
    }
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    static const auto log = logging::logger("velmora_lib::shell");
    const auto& handlers = *static_cast<const SchemeHandlers*>(data);
    const auto& assets = handlers.assets;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !bridge::is_app_origin(uri)) {
        finish_with_error(request, "not the app's origin");
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    // Both must match: a GET on the bridge path is looked up as an asset like any other.
    if (path != nullptr && method != nullptr && std::string_view(method) == "POST" &&
        std::string_view(path) == bridge::kPostedCallPath) {
        take_posted_call(request, handlers.posted_call);
        return;
    }
    auto served = assets::resolve_asset_request(assets, path != nullptr ? path : "/");
    if (!served) {
        log->error("{}", served.error());
        finish_with_error(request, served.error());
        return;
    }
    // Moved to the heap so that the GBytes can own the vector without copying the asset. Size and
    // start are taken before release() empties the pointer.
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
    // The stream holds its own reference to the bytes, and the response below one to the stream,
    // so dropping ours leaves the data alive until WebKit lets go of the response.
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
    std::unique_ptr<SchemeHandlers>(static_cast<SchemeHandlers*>(data)).reset();
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AssetTable assets,
                         PostedCallHandler posted_call) {
    const std::string scheme(bridge::kAppScheme);
    auto handlers =
        std::make_unique<SchemeHandlers>(SchemeHandlers{assets, std::move(posted_call)});
    // From here the context owns the handlers and calls forget() when it drops the registration.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, handlers.release(),
                                           forget);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::shell::gtk
