#pragma once

#include <functional>
#include <memory>

#include "audio/audio_endpoints.h"
#include "common/clock.h"
#include "common/task_runtime.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "update/update_service.h"

namespace velmora::app {

// What the start-up sequence runs of the subsystems wired in by main; a missing entry is a
// step whose subsystem is not part of this build.
struct StartupServices {
    // Places the overlay at the bottom centre of the primary monitor and shows it.
    std::function<shell::Result<void>(shell::Shell&)> position_overlay;
    // Starts the focused-element monitor (at most once per process).
    std::function<void(shell::Shell&)> start_focus_monitor;
    // At the end of the run, before the tasks are waited for: ends every wait of text insertion
    // on the accessibility helper, and the focused-element monitor.
    std::function<void()> stop_text_insertion;
    // The capture devices the microphone manager lists and watches; none: no manager.
    std::shared_ptr<audio::AudioEndpoints> audio_endpoints;
    // The update service the start-up check and the update commands use; none: every update
    // check fails with "Failed to get updater".
    std::shared_ptr<update::UpdateService> update_service;
    // The time of the microphone manager and the start-up update check (the real clock when
    // null); outlives the run.
    Clock* clock = nullptr;
};

// The setup routine: shared state, tray, start-up tasks (the update check last). Errors of tray
// creation end start-up.
shell::Result<void> setup_app(shell::Shell& app, TaskRuntime& runtime,
                              std::shared_ptr<const StartupServices> services,
                              const shell::Icon& tray_icon);

// The start-up task that places the overlay and starts the focus monitor.
void run_startup_overlay_setup(shell::Shell& app, const StartupServices& services);

// The start-up task of the microphone manager: puts it into service and tells every window with
// "smart-audio-initialized" whether that worked.
void initialize_smart_audio_on_startup(shell::Shell& app);

// At the end of the run: abandons the microphone manager's waits on the audio system and stops
// its device monitoring and processing loop, if a manager is registered. Repeatable.
void stop_microphone_monitoring(shell::Shell& app);

}  // namespace velmora::app
