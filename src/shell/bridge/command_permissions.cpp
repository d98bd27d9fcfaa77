/*
 * Tells built-in commands by their prefix and looks for a grant that lets the calling window use
 * one; with an empty grant table every command is refused.
 */
#include "shell/bridge/command_permissions.h"

#include <algorithm>

namespace velmora::shell::bridge {

bool is_builtin_command(std::string_view command) {
    return command.starts_with("plugin:");
}

std::optional<std::string> refuse_builtin(std::span<const PermissionGrant> grants,
                                          std::string_view command, std::string_view window_label) {
    // One grant must hold both: the window in one grant and the command in another do not add up.
    const bool granted = std::ranges::any_of(grants, [&](const PermissionGrant& grant) {
        // Labels are exact patterns: no wildcards, no case folding.
        return std::ranges::find(grant.window_labels, window_label) != grant.window_labels.end() &&
               std::ranges::find(grant.commands, command) != grant.commands.end();
    });
    if (granted) {
        return std::nullopt;
    }
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace velmora::shell::bridge
