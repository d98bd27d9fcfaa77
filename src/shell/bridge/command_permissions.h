#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace velmora::shell::bridge {

// Built-in shell commands are the ones named "plugin:{service}|{command}".
bool is_builtin_command(std::string_view command);

// Checks a built-in command against the grant table for the calling window; answers the
// refusal "Command {name} not allowed by ACL", or none when a grant names both.
std::optional<std::string> refuse_builtin(std::span<const PermissionGrant> grants,
                                          std::string_view command, std::string_view window_label);

}  // namespace velmora::shell::bridge
