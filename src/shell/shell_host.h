#pragma once

#include <functional>
#include <string>

#include "shell/app_context.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::shell {

// A window's page whose web process ended.
struct PageLoss {
    std::string window_label;
    // The page is being loaded again; false once its process kept ending and the window shows
    // that instead.
    bool reloading = true;
};

// A command's answer that could not reach the page that asked: the page's process ended
// between the call and the answer.
struct LostAnswer {
    std::string window_label;
    std::string command;
    // The JSON object of named arguments as the page sent it.
    std::string arguments;
    CommandResult result;
};

struct ShellHooks {
    // Runs once on the main thread after the windows exist, before any command is dispatched.
    // An error ends start-up.
    std::function<Result<void>(Shell&)> setup;
    // Every program command (names not starting "plugin:"), on the main thread. False: the
    // name is unknown and the shell rejects the call itself.
    std::function<bool(Shell&, CommandCall)> dispatch;
    // Runs on the main thread when the event loop has ended.
    std::function<void(Shell&)> shutdown;
    // On the main thread, as soon as a window's page has lost its web process.
    std::function<void(Shell&, const PageLoss&)> page_lost;
    // On the main thread, when a page loaded again after its process ended first calls the program
    // (its script runs).
    std::function<void(Shell&, const std::string& label)> page_restored;
    // On the main thread, for each program command's answer that could not reach its page.
    std::function<void(Shell&, const LostAnswer&)> answer_lost;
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
