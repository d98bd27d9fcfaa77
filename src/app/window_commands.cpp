/*
 * Publishes the window operations as named commands in the registry. Each entry passes through one
 * helper that wraps an operation taking only the shell into a task-mode handler, so the operations
 * need no knowledge of command contexts or JSON answers. Functions that already have that shape
 * are passed directly, and lambdas supply the extra argument where an operation also needs a
 * window's names or the clock.
 */
#include "app/window_commands.h"

#include <functional>
#include <string>

#include "app/focus_loss.h"
#include "app/overlay_positioning.h"
#include "app/overlay_toggle.h"
#include "app/window_positioning.h"
#include "app/window_state.h"
#include "app/window_visibility.h"

namespace velmora::app {
namespace {

// Every command here answers a JSON string or the error text.
using Operation = std::function<shell::Result<std::string>(shell::Shell&)>;

// `operation` is taken by value and moved into the handler, which therefore owns it after this
// call returns. The handler draws only the shell from the command context; an error text is passed
// on unchanged.
void add(shell::CommandRegistry& registry, std::string name, Operation operation) {
    registry.add(
        {std::move(name),
         true,
         {},
         shell::RunMode::Task,
         [operation = std::move(operation)](shell::CommandContext& call) -> shell::CommandResult {
             auto answer = operation(call.app);
             if (!answer) {
                 return std::unexpected(answer.error());
             }
             return json::Json(*answer);
         }});
}

// Turns the toggle's boolean answer into text, so a true result reads "Overlay toggled to: true".
// The tray handlers call the same toggle but discard its result.
shell::Result<std::string> toggle_from_context_menu(shell::Shell& app) {
    const auto value = toggle_overlay(app, ToggleEntry::ContextMenu);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::string("Overlay toggled to: ") + (*value ? "true" : "false");
}

}  // namespace

void register_window_commands(shell::CommandRegistry& registry, Clock& clock) {
    add(registry, "position_window_at_bottom", position_window_at_bottom);
    add(registry, "toggle_overlay_from_menu", toggle_from_context_menu);

    add(registry, "position_help_window_centered", position_help_window_centered);
    add(registry, "position_recording_status_window_above_overlay",
        position_recording_status_window_above_overlay);
    add(registry, "position_settings_window_centered", position_settings_window_centered);

    add(registry, "show_help_window", show_help_window);
    add(registry, "show_recording_status_window", show_recording_status_window);
    add(registry, "show_settings_window", show_settings_window);
    add(registry, "hide_help_window",
        [](shell::Shell& app) { return hide_window(app, kHelpWindow); });
    add(registry, "hide_settings_window",
        [](shell::Shell& app) { return hide_window(app, kSettingsWindow); });
    add(registry, "hide_recording_status_window",
        [](shell::Shell& app) { return hide_window(app, kRecordingStatusWindow); });

    add(registry, "setup_help_window_focus_listener",
        [](shell::Shell& app) { return setup_focus_listener(app, kHelpWindow); });
    add(registry, "setup_settings_window_focus_listener",
        [](shell::Shell& app) { return setup_focus_listener(app, kSettingsWindow); });
    add(registry, "emit_help_window_closed",
        [](shell::Shell& app) { return emit_window_closed(app, kHelpWindow); });
    add(registry, "emit_settings_window_closed",
        [](shell::Shell& app) { return emit_window_closed(app, kSettingsWindow); });

    // Both state handlers keep a reference to `clock` after registration has returned, so the
    // clock must outlive the registered commands.
    add(registry, "save_window_state",
        [&clock](shell::Shell& app) { return save_window_state(app, clock); });
    add(registry, "restore_window_state",
        [&clock](shell::Shell& app) { return restore_window_state(app, clock); });
}

}  // namespace velmora::app
