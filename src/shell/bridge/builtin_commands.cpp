/*
 * Answers the shell's own plugin commands. `call` turns exceptions into errors around `run`, which
 * checks the grants, finds the command's argument list by name, decodes the arguments against it
 * and then branches on the name. Listeners and menus sit in two maps that share one mutex and one
 * id counter. The mutex is not held while a window or the shortcut service is called, so neither
 * can deadlock by asking this class for something.
 */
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
constexpr std::string_view kShortcutService = "plugin:global-shortcut|";
constexpr std::string_view kRegister = "plugin:global-shortcut|register";
constexpr std::string_view kUnregister = "plugin:global-shortcut|unregister";
constexpr std::string_view kUnregisterAll = "plugin:global-shortcut|unregister_all";
constexpr std::string_view kIsRegistered = "plugin:global-shortcut|is_registered";

CommandDefinition definition(std::string_view name, std::vector<ArgumentSpec> arguments) {
    CommandDefinition built;
    built.name = std::string(name);
    built.takes_app_handle = false;
    built.arguments = std::move(arguments);
    return built;
}

// Matches the whole name; an unknown one gets `kUnsupported`, whose empty name is the sign `run`
// tests for. Both are static, so the returned reference stays valid after the call.
const CommandDefinition& definition_of(std::string_view name) {
    static const CommandDefinition kDefinitions[] = {
        definition(kListen, {{"event", json::FieldType::String}}),
        definition(kUnlisten, {{"event", json::FieldType::String}, {"id", json::FieldType::U64}}),
        definition(kHide, {}),
        definition(kSetPosition, {{"x", json::FieldType::I32}, {"y", json::FieldType::I32}}),
        definition(kNewMenu, {{"items", json::FieldType::Any}}),
        definition(kRegister, {{"shortcuts", json::FieldType::StringArray}}),
        definition(kUnregister, {{"shortcuts", json::FieldType::StringArray}}),
        definition(kUnregisterAll, {}),
        definition(kIsRegistered, {{"shortcut", json::FieldType::String}}),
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
        // The order matters: `item["id"]` on a const object may be read only once `contains` has
        // shown that the key is there.
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
            !item.contains("text") || !item["text"].is_string()) {
            return std::unexpected("every menu item needs a text `id` and `text`");
        }
        // Absent or null: a normal item, as for any optional field.
        const auto found = item.find("kind");
        if (found == item.end() || found->is_null()) {
            continue;
        }
        if (!found->is_string()) {
            return std::unexpected("menu item `kind` must be \"normal\" or \"check\", not " +
                                   json::compact(*found));
        }
        const auto& kind = found->get_ref<const std::string&>();
        if (kind != "normal" && kind != "check") {
            return std::unexpected("unknown menu item kind `" + kind + "`");
        }
    }
    return {};
}

}  // namespace

CommandResult BuiltinCommands::call(std::string_view name, std::string_view arguments,
                                    Window& caller, ByteArguments bytes) {
    return answer_throwing([&] { return run(name, arguments, caller, std::move(bytes)); });
}

CommandResult BuiltinCommands::run(std::string_view name, std::string_view arguments,
                                   Window& caller, ByteArguments bytes) {
    // Comes before the lookup, so a name that is neither granted nor known gets the ACL refusal
    // and not the "not supported" text.
    if (auto refusal = refuse_builtin(grants_, name, caller.label())) {
        return std::unexpected(std::move(*refusal));
    }
    const auto& shape = definition_of(name);
    const bool shortcut = name.starts_with(kShortcutService);
    // Past this point `shortcuts_` is not null for a shortcut command, which `shortcut_command`
    // relies on when it uses the pointer unchecked.
    if (shape.name.empty() || (shortcut && shortcuts_ == nullptr)) {
        return std::unexpected("Command " + std::string(name) + " is not supported by this shell");
    }
    // No command in the table takes bytes, so a call that brings byte arrays fails here with an
    // `invalid args` error, even for a command without arguments.
    auto args = decode_arguments(shape, arguments, std::move(bytes));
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
    if (shortcut) {
        return shortcut_command(name, caller.label(), *args);
    }
    Result<void> done;
    if (name == kHide) {
        done = caller.hide();
    } else {
        // Only set_position is left, as the other names in the table are handled above. A command
        // added to the table needs its own branch before this one, or it would be run as a move.
        const auto& x = args->value("x");
        const auto& y = args->value("y");
        done = caller.set_position(Position{x.get<std::int32_t>(), y.get<std::int32_t>()});
    }
    if (!done) {
        return std::unexpected(done.error());
    }
    return json::Json(nullptr);
}

// The counter starts at 1 and is shared with `new_menu`, so no id stands for both a listener and a
// menu. A window that listens twice to one event gets two ids and ends each separately.
CommandResult BuiltinCommands::listen(const std::string& label, const Arguments& args) {
    std::lock_guard guard(mutex_);
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{label, args.string("event")});
    return json::Json(id);
}

// Id, window and event must all match for the entry to go. The answer is null either way, so
// ending a listener twice is no error to the page.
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

// The list is checked before the lock is taken, so a bad one uses up no id and holds up no other
// thread.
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

CommandResult BuiltinCommands::shortcut_command(std::string_view name, const std::string& label,
                                                const Arguments& args) {
    if (name == kIsRegistered) {
        auto registered = shortcuts_->is_registered(args.string("shortcut"));
        if (!registered) {
            return std::unexpected(registered.error());
        }
        return json::Json(*registered);
    }
    Result<void> done;
    if (name == kRegister) {
        done = shortcuts_->register_shortcuts(
            label, args.value("shortcuts").get<std::vector<std::string>>());
    } else if (name == kUnregister) {
        done = shortcuts_->unregister(args.value("shortcuts").get<std::vector<std::string>>());
    } else {
        // Reached for unregister_all alone, since `run` refuses names outside the table. Nothing
        // is assigned to `done`, whose default is success.
        shortcuts_->unregister_all();
    }
    if (!done) {
        return std::unexpected(done.error());
    }
    return json::Json(nullptr);
}

// The map is ordered by id and ids grow, so labels come in the order of each window's first
// matching listener: ids 1 main, 2 panel, 3 main give main, panel.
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
