#include "shell/bridge/page_script.h"

#include <fmt/format.h>

namespace velmora::shell::bridge {
namespace {

// JSON is a JavaScript expression; invalid UTF-8 in a text is replaced rather than thrown on,
// and the two line separators JSON allows raw are escaped for older script parsers.
std::string script_literal(const json::Json& value) {
    std::string text = value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
            escaped += "\\u2028";
            i += 2;
        } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            escaped += "\\u2029";
            i += 2;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

}  // namespace

std::string answer_script(std::uint64_t id, const CommandResult& result) {
    const bool ok = result.has_value();
    const json::Json value = ok ? *result : json::Json(result.error());
    return fmt::format("window.__VELMORA__ && window.__VELMORA__.answer({}, {}, {});", id,
                       ok ? "true" : "false", script_literal(value));
}

std::string event_script(std::string_view event, const json::Json& payload) {
    return fmt::format("window.__VELMORA__ && window.__VELMORA__.event({}, {});",
                       script_literal(json::Json(std::string(event))), script_literal(payload));
}

}  // namespace velmora::shell::bridge
