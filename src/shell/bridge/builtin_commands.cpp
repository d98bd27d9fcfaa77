#include "shell/bridge/builtin_commands.h"

#include <algorithm>

#include "shell/bridge/command_permissions.h"

namespace velmora::shell::bridge {
namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kHide = "plugin:window|hide";
constexpr std::string_view kSetPosition = "plugin:window|set_position";
constexpr std::string_view kNewMenu = "plugin:menu|new";

CommandDefinition definition(std::string_view name, std::vector<ArgumentSpec> arguments) {
    CommandDefinition built;
    built.name = std::string(name);
    built.takes_app_handle = false;
    built.arguments = std::move(arguments);
    return built;
}

const CommandDefinition& definition_of(std::string_view name) {
    static const CommandDefinition kDefinitions[] = {
        definition(kListen, {{"event", json::FieldType::String}}),
        definition(kUnlisten, {{"event", json::FieldType::String}, {"id", json::FieldType::U64}}),
        definition(kHide, {}),
        definition(kSetPosition, {{"x", json::FieldType::I32}, {"y", json::FieldType::I32}}),
        definition(kNewMenu, {{"items", json::FieldType::Any}}),
    };
    static const CommandDefinition kUnsupported;
    for (const auto& known : kDefinitions) {
        if (known.name == name) {
            return known;
        }
    }
    return kUnsupported;
}

// Each item: {"id", "text", "kind": "check"|"normal", "checked"}.
Result<void> check_menu_items(const json::Json& items) {
    if (!items.is_array()) {
        return std::unexpected("menu items must be a list");
    }
    for (const auto& item : items) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
            !item.contains("text") || !item["text"].is_string()) {
            return std::unexpected("every menu item needs a text `id` and `text`");
        }
        const auto kind = item.value("kind", std::string("normal"));
        if (kind != "normal" && kind != "check") {
            return std::unexpected("unknown menu item kind `" + kind + "`");
        }
    }
    return {};
}

}  // namespace

CommandResult BuiltinCommands::call(std::string_view name, std::string_view arguments,
                                    Window& caller) {
    if (auto refusal = refuse_builtin(grants_, name, caller.label())) {
        return std::unexpected(std::move(*refusal));
    }
    const auto& shape = definition_of(name);
    if (shape.name.empty()) {
        return std::unexpected("Command " + std::string(name) + " is not supported by this shell");
    }
    auto args = decode_arguments(shape, arguments);
    if (!args) {
        return std::unexpected(args.error());
    }
    if (name == kListen) {
        return listen(caller.label(), *args);
    }
    if (name == kUnlisten) {
        return unlisten(caller.label(), *args);
    }
    if (name == kNewMenu) {
        return new_menu(*args);
    }
    Result<void> done;
    if (name == kHide) {
        done = caller.hide();
    } else {
        const auto& x = args->value("x");
        const auto& y = args->value("y");
        done = caller.set_position(Position{x.get<std::int32_t>(), y.get<std::int32_t>()});
    }
    if (!done) {
        return std::unexpected(done.error());
    }
    return json::Json(nullptr);
}

CommandResult BuiltinCommands::listen(const std::string& label, const Arguments& args) {
    std::lock_guard guard(mutex_);
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{label, args.string("event")});
    return json::Json(id);
}

CommandResult BuiltinCommands::unlisten(const std::string& label, const Arguments& args) {
    const auto id = args.value("id").get<std::uint64_t>();
    std::lock_guard guard(mutex_);
    // A page may end only its own listeners; an unknown id is already gone.
    const auto found = listeners_.find(id);
    if (found != listeners_.end() && found->second.label == label &&
        found->second.event == args.string("event")) {
        listeners_.erase(found);
    }
    return json::Json(nullptr);
}

CommandResult BuiltinCommands::new_menu(const Arguments& args) {
    const auto& items = args.value("items");
    if (auto checked = check_menu_items(items); !checked) {
        return std::unexpected("invalid args `items` for command `plugin:menu|new`: " +
                               checked.error());
    }
    std::lock_guard guard(mutex_);
    const auto id = next_id_++;
    menus_.emplace(id, items);
    return json::Json(id);
}

std::vector<std::string> BuiltinCommands::listening_windows(std::string_view event) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> labels;
    for (const auto& [id, listener] : listeners_) {
        if (listener.event == event && std::ranges::find(labels, listener.label) == labels.end()) {
            labels.push_back(listener.label);
        }
    }
    return labels;
}

json::Json BuiltinCommands::menu_items(std::uint64_t menu_id) const {
    std::lock_guard guard(mutex_);
    const auto found = menus_.find(menu_id);
    return found == menus_.end() ? json::Json(nullptr) : found->second;
}

}  // namespace velmora::shell::bridge
