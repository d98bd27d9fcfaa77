/*
 * Turns a request path into the decompressed bytes of an embedded file and its MIME type.
 * resolve_asset_request cleans the path and tries several names in turn through get_asset, which
 * normalises each name, searches the table and decompresses the match. An unknown name and a
 * failed decompression both come back as nullopt, so either one moves the search on to the next
 * name. Nothing is cached: each hit decompresses its entry again.
 */
#include "shell/assets/asset_request.h"

#include <algorithm>

#include "common/logging.h"
#include "shell/assets/brotli_stream.h"

namespace velmora::shell::assets {
namespace {

// Gives names the form of the table's keys: "assets\app.js" becomes "/assets/app.js".
std::string normalise(std::string_view path) {
    std::string normalised(path);
    std::ranges::replace(normalised, '\\', '/');
    if (!normalised.starts_with('/')) {
        normalised.insert(normalised.begin(), '/');
    }
    return normalised;
}

// The -1 for any other character lets the caller tell a bad digit from a 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> get_asset(AssetTable table, std::string_view path) {
    const auto key = normalise(path);
    // A linear search for an exact, case-sensitive match, so the table needs no particular order;
    // the first of two equal paths wins.
    const auto found =
        std::ranges::find_if(table, [&](const EmbeddedAsset& entry) { return entry.path == key; });
    if (found == table.end()) {
        return std::nullopt;
    }
    return decompress_brotli(found->content);
}

std::string_view mime_type_for(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    const auto extension = path.substr(dot + 1);
    struct Known {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Known kKnown[] = {
        {"html", "text/html"},      {"htm", "text/html"},  {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"css", "text/css"},   {"json", "application/json"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},  {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},    {"txt", "text/plain"}, {"wasm", "application/wasm"},
    };
    for (const auto& known : kKnown) {
        if (known.extension == extension) {
            return known.mime;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded;
    // Decoding never lengthens the text, so one allocation is enough.
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Both digits must be there: "%4" fails here, while "%41" passes.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a slash.
        decoded.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return decoded;
}

Result<ServedAsset> resolve_asset_request(AssetTable table, std::string_view request_path) {
    static const auto log = logging::logger("velmora_lib::shell");

    // The query and fragment stay with the page's script; they play no part in the lookup.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    // A malformed escape cannot name an entry; look the raw text up so it falls back to the page.
    std::string path = percent_decode(request_path).value_or(std::string(request_path));
    // Without its slash the root path "/" becomes empty and is caught below. get_asset puts the
    // slash back for the lookup.
    if (path.starts_with('/')) {
        path.erase(path.begin());
    }
    if (path.empty()) {
        path = "index.html";
    }

    if (auto bytes = get_asset(table, path)) {
        return ServedAsset{std::move(*bytes), std::string(mime_type_for(path))};
    }
    // For "help" these are "help.html", "help/index.html" and the page. The MIME type follows the
    // name that matched, so a missing "app.js" answered by the page is sent as text/html, not as a
    // script.
    const std::string candidates[] = {path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        log->debug("Asset `{}` not found; fallback to {}", path, candidate);
        if (auto bytes = get_asset(table, candidate)) {
            return ServedAsset{std::move(*bytes), std::string(mime_type_for(candidate))};
        }
    }
    return std::unexpected("asset not found: " + path);
}

}  // namespace velmora::shell::assets
