#include "shell/bridge/page_message.h"

#include <charconv>

namespace velmora::shell::bridge {

Result<PageMessage> parse_page_message(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos) {
        return std::unexpected("malformed bridge message: no command");
    }
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected("malformed bridge message: no arguments");
    }
    PageMessage message;
    const auto id_text = text.substr(0, first);
    const auto [end, error] =
        std::from_chars(id_text.data(), id_text.data() + id_text.size(), message.id);
    if (id_text.empty() || error != std::errc{} || end != id_text.data() + id_text.size()) {
        return std::unexpected("malformed bridge message: the id is not a number");
    }
    message.command = std::string(text.substr(first + 1, second - first - 1));
    message.arguments = std::string(text.substr(second + 1));
    if (message.command.empty()) {
        return std::unexpected("malformed bridge message: empty command");
    }
    return message;
}

}  // namespace velmora::shell::bridge
