#pragma once

#include <functional>
#include <memory>

#include "common/task_runtime.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace velmora::app {

// What the start-up sequence runs of the subsystems wired in by main; a missing entry is a
// step whose subsystem is not part of this build.
struct StartupServices {
    // Places the overlay at the bottom centre of the primary monitor and shows it.
    std::function<shell::Result<void>(shell::Shell&)> position_overlay;
    // Starts the focused-element monitor (at most once per process).
    std::function<void(shell::Shell&)> start_focus_monitor;
};

// The setup routine: shared state, tray, start-up tasks. Errors of tray creation end start-up.
shell::Result<void> setup_app(shell::Shell& app, TaskRuntime& runtime,
                              std::shared_ptr<const StartupServices> services,
                              const shell::Icon& tray_icon);

// The start-up task that places the overlay and starts the focus monitor.
void run_startup_overlay_setup(shell::Shell& app, const StartupServices& services);

}  // namespace velmora::app
