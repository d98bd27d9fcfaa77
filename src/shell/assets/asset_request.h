#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"
#include "shell/window.h"

namespace velmora::shell::assets {

// The entry's decompressed bytes; none when the path names no entry or the entry is corrupt.
// The path is normalised first: a leading "/" added, backslashes turned into "/".
std::optional<std::vector<std::uint8_t>> get_asset(AssetTable table, std::string_view path);

// "text/html", "text/javascript", "text/css", ... by the file's extension.
std::string_view mime_type_for(std::string_view path);

// Decodes %XX escapes; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};

// Answers a request path of the app's own origin (a query or fragment is ignored): the named file,
// else the same path + ".html", + "/index.html", else the page; fails with
// "asset not found: {path}" only when even the page is missing.
Result<ServedAsset> resolve_asset_request(AssetTable table, std::string_view request_path);

}  // namespace velmora::shell::assets
