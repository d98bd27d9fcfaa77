#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/startup.h"
#include "common/task_runtime.h"
#include "shell/command.h"
#include "shell/shell_host.h"

namespace velmora::app {

struct RunOptions {
    // The folder where the search for ".env" starts.
    std::filesystem::path working_directory;
    // The desktop back-end; none when this build has no desktop.
    shell::ShellHost* host = nullptr;
    // Builds the constant application configuration (on a thread with an 8 MiB stack).
    std::function<shell::AppContext()> build_context;
    // Registers every command of the subsystems wired in by main.
    std::function<void(shell::CommandRegistry&)> register_commands;
    std::shared_ptr<const StartupServices> services = std::make_shared<StartupServices>();
};

// The program: loads ".env", builds the context, sets up and runs the shell's event loop.
// Answers the process's exit status.
int run(const RunOptions& options);

}  // namespace velmora::app
