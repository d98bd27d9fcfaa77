/*
 * Writes both JSON value types with the same settings and hands strict parsing to read_document.
 */
#include "common/json.h"

#include "common/json_record.h"

namespace velmora::json {

namespace {
// Invalid UTF-8 in a string is written as U+FFFD; the library's default would throw from dump.
constexpr auto kUtf8Handling = nlohmann::json::error_handler_t::replace;
}

std::string pretty(const OrderedJson& value) {
    return value.dump(2, ' ', false, kUtf8Handling);
}
std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, kUtf8Handling);
}
std::string compact(const OrderedJson& value) {
    // An indent of -1 puts everything on one line.
    return value.dump(-1, ' ', false, kUtf8Handling);
}
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, kUtf8Handling);
}

std::expected<OrderedJson, std::string> parse_strict(std::string_view text) {
    return read_document(text);
}

}  // namespace velmora::json
