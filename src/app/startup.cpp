/*
 * Sets up the running application: it puts shared objects into the app's state, creates the tray
 * and hands slower work to the task runtime. The tasks and event callbacks receive just the app
 * handle and look up what they need there, so an object has to be managed before the task that
 * uses it is spawned. A failed tray creation ends the set-up with an error, while the audio and
 * overlay tasks merely log their failures. The function that stops the microphone manager at
 * shutdown is here too.
 */
#include "app/startup.h"

#include "app/abandoned_saves.h"
#include "app/background_tasks.h"
#include "app/overlay_state.h"
#include "app/tray_menu.h"
#include "audio/smart_audio_manager.h"
#include "common/logging.h"
#include "update/startup_update_check.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

std::vector<shell::MenuItemSpec> tray_menu() {
    using shell::MenuItemKind;
    // The ids are what the menu callback passes to on_tray_menu_event. setup_app also looks up
    // "toggle_overlay" by its id, so a change of that id must be made in both places.
    return {
        {"toggle_overlay", "Prikaži Mikrofon", MenuItemKind::Check, true, true},
        {"settings", "Podešavanja", MenuItemKind::Normal, true, false},
        {"about", "O Nama", MenuItemKind::Normal, true, false},
        {"", "", MenuItemKind::Separator, true, false},
        {"quit", "Zatvori Velmora", MenuItemKind::Normal, true, false},
    };
}

}  // namespace

shell::Result<void> setup_app(shell::Shell& app, TaskRuntime& runtime,
                              std::shared_ptr<const StartupServices> services,
                              const shell::Icon& tray_icon) {
    log()->info("Velmora application started");

    auto overlay_state = std::make_shared<OverlayState>();
    log()->info("Initial overlay auto-show state: {}", overlay_state->get_auto_show_enabled());
    // Managed ahead of the tray and the tasks, because the overlay commands and the page-loss
    // recovery find the flags through this entry.
    app.state().manage(overlay_state);
    // Wraps the runtime in a plain function, so users of BackgroundTasks can start work without
    // knowing TaskRuntime. The runtime is held by reference and must outlive the use of this
    // object.
    app.state().manage(std::make_shared<BackgroundTasks>(
        [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); }));
    if (services->update_service) {
        // Found by the update commands and the start-up check through the application handle.
        app.state().manage(services->update_service);
    }

    // Off the main thread: the folder may be slow to list, and nothing waits for it.
    runtime.spawn([&app] { remove_abandoned_saves(app); });

    if (services->audio_endpoints) {
        // A reference to either the supplied clock or the real one; the manager is never given a
        // null clock.
        Clock& clock = services->clock != nullptr ? *services->clock : real_clock();
        // Registered before the task below is spawned, since that task returns without a word if
        // it finds no manager.
        app.state().manage(
            std::make_shared<audio::SmartAudioManager>(services->audio_endpoints, clock));
        log()->info("🎤 [STARTUP] SmartAudioManager created");
        runtime.spawn([&app] { initialize_smart_audio_on_startup(app); });
    }

    log()->info("Created toggle overlay menu item with checked=true");
    shell::TrayIconSpec shape;
    shape.id = kTrayIconId;
    shape.tooltip = kTrayTooltip;
    shape.menu = tray_menu();
    shape.menu_on_left_click = false;
    shape.icon_rgba = tray_icon.rgba;
    shape.icon_width = tray_icon.width;
    shape.icon_height = tray_icon.height;
    shape.on_icon_event = [&app](const shell::TrayIconEvent& event) {
        on_tray_icon_event(app, event);
    };
    auto tray = app.create_tray_icon(std::move(shape));
    // Leaves before the overlay and update tasks are spawned. The tasks spawned above are already
    // with the runtime and are not taken back.
    if (!tray) {
        return std::unexpected(tray.error());
    }
    // Has to follow the tray's creation, because the check item is looked up in the finished tray.
    app.state().manage(std::make_shared<ToggleOverlayMenuItem>(
        ToggleOverlayMenuItem{(*tray)->check_item("toggle_overlay")}));
    log()->info("Stored toggle overlay menu item reference");
    app.on_menu_event([&app](const std::string& item_id) { on_tray_menu_event(app, item_id); });
    app.state().manage(*tray);
    log()->info("System tray initialized");

    // A missing overlay window is logged but does not fail the set-up; the tray and the remaining
    // tasks carry on.
    if (app.window("overlay")) {
        log()->info("Overlay window found and configured");
    } else {
        log()->error("Overlay window not found during setup");
    }

    // Captures the shared_ptr by value: the task may run after setup_app has returned and needs
    // the services alive.
    runtime.spawn([&app, services] { run_startup_overlay_setup(app, *services); });

    // Captured by reference in the task below, which is why a supplied clock has to outlive the
    // run.
    Clock& update_clock = services->clock != nullptr ? *services->clock : real_clock();
    runtime.spawn([&app, &update_clock] { update::run_startup_update_check(app, update_clock); });
    return {};
}

void initialize_smart_audio_on_startup(shell::Shell& app) {
    const auto manager = app.state().get<audio::SmartAudioManager>();
    if (!manager) {
        return;
    }
    log()->info("🎤 [STARTUP] Initializing smart audio system...");
    // Success and failure send the same event, with true or false, so a listening page learns the
    // outcome either way. A failed send is only logged and does not change the outcome.
    auto initialized = manager->initialize_smart_audio_system(app);
    if (initialized) {
        log()->info("🎤 [STARTUP] ✅ Smart audio system initialized successfully");
        if (auto sent = app.emit("smart-audio-initialized", true); !sent) {
            log()->error("🎤 [STARTUP] Failed to emit initialization success event: {}",
                         sent.error());
        }
        return;
    }
    log()->error("🎤 [STARTUP] ❌ Failed to initialize smart audio system: {}", initialized.error());
    log()->warn(
        "🎤 [STARTUP] ⚠️ Implementing graceful degradation - basic microphone functionality "
        "will "
        "be available");
    if (auto sent = app.emit("smart-audio-initialized", false); !sent) {
        log()->error("🎤 [STARTUP] Failed to emit initialization failure event: {}", sent.error());
    }
    log()->info(
        "🎤 [STARTUP] ℹ️ Application will continue with basic microphone enumeration");
    log()->info(
        "🎤 [STARTUP] ℹ️ Smart features (automatic switching, priority selection) are "
        "disabled");
    log()->info("🎤 [STARTUP] ℹ️ Manual device selection through settings will still work");
}

// run() calls this before and after joining the tasks, so it has to cope with a manager that was
// already shut down, and with none at all.
void stop_microphone_monitoring(shell::Shell& app) {
    const auto manager = app.state().get<audio::SmartAudioManager>();
    if (!manager) {
        return;
    }
    log()->info("🎤 [SHUTDOWN] Application shutdown requested, cleaning up WMI resources...");
    manager->shut_down();
    log()->info("🎤 [SHUTDOWN] ✅ WMI resources cleaned up successfully");
}

void run_startup_overlay_setup(shell::Shell& app, const StartupServices& services) {
    log()->info("Positioning window at bottom of screen on startup...");
    // A missing entry skips its step. A failed placement is logged and the focus monitor below is
    // still started, as the two do not depend on each other.
    if (services.position_overlay) {
        if (auto placed = services.position_overlay(app); placed) {
            log()->info("Window positioned successfully on startup");
        } else {
            log()->error("Failed to position window on startup: {}", placed.error());
        }
    }
    log()->info("Starting focused element monitoring...");
    if (services.start_focus_monitor) {
        services.start_focus_monitor(app);
        log()->info("Focused element monitoring started successfully");
    }
}

}  // namespace velmora::app
