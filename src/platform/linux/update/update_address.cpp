/*
 * Accepts or refuses an address for updates by applying the HTTP client's general policy first and
 * then a narrower rule on the scheme.
 */
#include "platform/linux/update/update_address.h"

#include "http/curl_handles.h"
#include "http/url_policy.h"

namespace velmora::platform {

std::expected<void, std::string> check_update_address(const std::string& url,
                                                      bool allow_loopback_http) {
    // The client's own policy first: a well-formed http(s) address, plain http only to this
    // machine.
    auto parsed = http::parse_allowed_url(url);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    char* raw = nullptr;
    if (curl_url_get(parsed->get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::unexpected("the address has no scheme");
    }
    // curl_url_get allocates the string for the caller, so it gets an owner before the returns
    // below.
    const http::CurlString scheme(raw);
    if (std::string_view(scheme.get()) == "https" ||
        (allow_loopback_http && std::string_view(scheme.get()) == "http")) {
        // With the flag off, plain http is refused even for a loopback host that the client's
        // policy accepts.
        return {};
    }
    return std::unexpected("updates are fetched over https only");
}

}  // namespace velmora::platform
