/*
 * Decides whether a request address may be used and returns it already parsed. The text goes
 * through curl's URL parser first, and the scheme and host are then read back from that parsed
 * handle, so the policy judges what curl understood and not the raw text. The loopback test
 * matches the host as text and resolves no names.
 */
#include "http/url_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "http/ascii_case.h"
#include "http/http_client.h"

namespace velmora::http {

namespace {

// Four decimal octets, the first 127.
bool is_ipv4_loopback(std::string_view host) {
    int octets = 0;
    int first = -1;
    while (true) {
        const auto dot = host.find('.');
        // Without another dot the position is npos, and substr then takes the whole rest as the
        // last part.
        const auto part = host.substr(0, dot);
        int value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The number must use up its whole part: "1x" stops early and "256" is too large, so both
        // refuse the host.
        if (part.empty() || part.size() > 3 || error != std::errc{} ||
            end != part.data() + part.size() || value > 255) {
            return false;
        }
        if (octets == 0) {
            first = value;
        }
        ++octets;
        if (dot == std::string_view::npos) {
            break;
        }
        host.remove_prefix(dot + 1);
    }
    return octets == 4 && first == 127;
}

std::string url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    // A part that cannot be read becomes an empty string, which parse_allowed_url refuses as a
    // scheme and as a plain http host.
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    const CurlString owned(raw);
    return owned.get();
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    // An IPv6 host in a URL stands in brackets, so "[::1]" is compared as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return equals_ignoring_case(host, "localhost") || host == "::1" || is_ipv4_loopback(host);
}

std::expected<CurlUrl, std::string> parse_allowed_url(const std::string& url) {
    CurlUrl parsed(curl_url());
    if (!parsed) {
        return std::unexpected("out of memory");
    }
    // Without flags curl does not guess a scheme, so "host/api" fails here.
    const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK) {
        return std::unexpected(
            fmt::format("invalid address ({}): {}", url, curl_url_strerror(code)));
    }
    const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") {
        return parsed;
    }
    if (scheme != "http") {
        return std::unexpected(
            fmt::format("address scheme is not allowed ({}): only http and https", url));
    }
    if (!is_loopback_host(url_part(parsed.get(), CURLUPART_HOST))) {
        return std::unexpected(
            fmt::format("plain http is allowed only to this machine ({}): use https", url));
    }
    return parsed;
}

}  // namespace velmora::http
