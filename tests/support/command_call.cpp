/*
 * Finds a command by name, decodes its JSON arguments against its definition and runs the handler.
 * An unknown name or a failed decode comes back as the error, and the handler is then not run.
 */
#include "support/command_call.h"

namespace velmora::test_support {

shell::CommandResult call_command(const shell::CommandRegistry& registry, shell::Shell& app,
                                  const std::string& name, const std::string& arguments,
                                  const std::string& window_label) {
    const auto* definition = registry.find(name);
    if (definition == nullptr) {
        return std::unexpected("no command " + name);
    }
    auto decoded = shell::decode_arguments(*definition, arguments);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    shell::CommandContext context{app, std::move(*decoded), window_label};
    return definition->handler(context);
}

}  // namespace velmora::test_support
