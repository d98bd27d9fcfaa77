#pragma once

#include "common/task_runtime.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::app {

// Hands each page call to its command: the inline ones run before dispatch returns, the rest
// become tasks on the runtime that decode, run and answer on their own.
class Dispatcher {
  public:
    Dispatcher(const shell::CommandRegistry& registry, TaskRuntime& runtime)
        : registry_(registry), runtime_(runtime) {}

    // False when the name belongs to no command: the call is dropped unanswered.
    bool dispatch_command(shell::Shell& app, shell::CommandCall call);

  private:
    const shell::CommandRegistry& registry_;
    TaskRuntime& runtime_;
};

}  // namespace velmora::app
