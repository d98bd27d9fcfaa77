#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace velmora::test_support {

// A command with just a name and its argument list, for tests of the argument decoder.
inline shell::CommandDefinition command_definition(std::string name,
                                                   std::vector<shell::ArgumentSpec> arguments) {
    shell::CommandDefinition definition;
    definition.name = std::move(name);
    definition.arguments = std::move(arguments);
    return definition;
}

// The one-field record the summary command takes.
inline const json::RecordSpec kSummarizationRequest{"struct SummarizationRequest", {{"text"}}};

}  // namespace velmora::test_support
