#include "app/dispatcher.h"

#include <memory>

#include "common/logging.h"

namespace velmora::app {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::logger("velmora_lib::commands");
    return logger;
}

void run_command(shell::Shell& app, const shell::CommandDefinition& command,
                 shell::CommandCall& call) {
    // Whatever fails, decoding included, still answers, so the page's promise never hangs and
    // nothing reaches the main loop or the worker.
    call.respond(shell::answer_throwing([&]() -> shell::CommandResult {
        auto arguments = shell::decode_arguments(command, call.arguments, std::move(call.bytes));
        if (!arguments) {
            return std::unexpected(arguments.error());
        }
        // Marks for timing a dictation step by step: decoding done, and the answer ready.
        log()->debug("⚙️ Command {} decoded its arguments", command.name);
        shell::CommandContext context{app, std::move(*arguments), call.window_label};
        auto result = command.handler(context);
        log()->debug("⚙️ Command {} finished", command.name);
        return result;
    }));
}

}  // namespace

bool Dispatcher::dispatch_command(shell::Shell& app, shell::CommandCall call) {
    const auto* command = registry_.find(call.name);
    if (command == nullptr) {
        return false;
    }
    if (command->mode == shell::RunMode::Inline) {
        run_command(app, *command, call);
        return true;
    }
    auto moved = std::make_shared<shell::CommandCall>(std::move(call));
    runtime_.spawn([&app, command, moved] { run_command(app, *command, *moved); });
    return true;
}

}  // namespace velmora::app
