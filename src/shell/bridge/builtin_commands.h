#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/app_context.h"
#include "shell/command.h"
#include "shell/shortcuts/global_shortcuts.h"
#include "shell/window.h"

namespace velmora::shell::bridge {

// The shell's own "plugin:" commands that the web interface uses: event listen/unlisten,
// hide and move the caller's own window, page menus, and the global-shortcut service. Every call is
// checked against the grant table first; granted names that are not implemented here are refused as
// unsupported. Thread-safe: calls come on the main thread, listener lookups from any thread that
// emits.
class BuiltinCommands {
  public:
    // Without a shortcut service the global-shortcut commands are refused as unsupported.
    explicit BuiltinCommands(std::vector<PermissionGrant> grants,
                             shortcuts::GlobalShortcuts* shortcuts = nullptr)
        : grants_(std::move(grants)), shortcuts_(shortcuts) {}

    // Never throws: a failure anywhere in the call becomes its error.
    CommandResult call(std::string_view name, std::string_view arguments, Window& caller,
                       ByteArguments bytes = {});

    // The windows that listen to `event`, each once.
    std::vector<std::string> listening_windows(std::string_view event) const;

    // The items of a page menu made by "plugin:menu|new"; null when there is none.
    json::Json menu_items(std::uint64_t menu_id) const;

  private:
    CommandResult run(std::string_view name, std::string_view arguments, Window& caller,
                      ByteArguments bytes);
    CommandResult listen(const std::string& label, const Arguments& args);
    CommandResult unlisten(const std::string& label, const Arguments& args);
    CommandResult new_menu(const Arguments& args);
    CommandResult shortcut_command(std::string_view name, const std::string& label,
                                   const Arguments& args);

    struct Listener {
        std::string label;
        std::string event;
    };

    const std::vector<PermissionGrant> grants_;
    shortcuts::GlobalShortcuts* const shortcuts_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
    std::map<std::uint64_t, json::Json> menus_;
};

}  // namespace velmora::shell::bridge
