#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Pretty form of every JSON file the program writes: two-space indent, `"key": value`,
// UTF-8 kept as is, and no line break after the closing brace.
std::string pretty(const OrderedJson& value);
std::string pretty(const Json& value);

// Compact form used for request bodies, command answers and event payloads.
std::string compact(const OrderedJson& value);
std::string compact(const Json& value);

// Parses one whole JSON text: a key given twice in one object, or anything but white space
// after the value, is refused. Errors are texts ending in " at line L column C".
std::expected<OrderedJson, std::string> parse_strict(std::string_view text);

}  // namespace velmora::json
