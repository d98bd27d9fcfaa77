#pragma once

#include <string>
#include <vector>

#include "common/json_record.h"
#include "shell/command.h"

namespace velmora::test_support {

// One row of the page's command table: the name, whether the shell supplies the application
// handle, the JSON argument keys in decoding order, and how the command runs.
struct CommandSignature {
    struct Argument {
        std::string key;
        json::FieldType type;
        bool optional;
    };
    std::string name;
    bool takes_app_handle;
    std::vector<Argument> arguments;
    shell::RunMode mode;
};

// All 74 commands the web interface may call.
const std::vector<CommandSignature>& command_table();

// Adds a GoogleTest failure for each registered command whose name, argument keys, types,
// optionality, application handle or run mode differ from the table.
void expect_registry_matches_command_table(const shell::CommandRegistry& registry);

}  // namespace velmora::test_support
