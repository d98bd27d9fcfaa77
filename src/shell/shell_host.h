#pragma once

#include <functional>

#include "shell/app_context.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::shell {

struct ShellHooks {
    // Runs once on the main thread after the windows exist, before any command is dispatched.
    // An error ends start-up.
    std::function<Result<void>(Shell&)> setup;
    // Every program command (names not starting "plugin:"), on the main thread. False: the
    // name is unknown and the shell rejects the call itself.
    std::function<bool(Shell&, CommandCall)> dispatch;
    // Runs on the main thread when the event loop has ended.
    std::function<void(Shell&)> shutdown;
};

// A desktop back-end able to create the configured windows and run the event loop.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    // Runs until the application exits; answers the exit code, or the error that kept the
    // shell from running.
    virtual Result<int> run(const AppContext& context, ShellHooks hooks) = 0;
};

}  // namespace velmora::shell
