/*
 * Registers four inline commands that pages use to read the auto-show flag, report recording or
 * processing, and copy text. The flag commands look up the shared OverlayState on each call and
 * answer with one common error if it is absent. What they write is later read by the page-loss
 * recovery to decide whether a dictation was under way. The clipboard command needs no such state.
 */
#include "app/state_commands.h"

#include <fmt/format.h>

#include "app/overlay_state.h"
#include "common/logging.h"
#include "shell/shell.h"
#include "text_insertion/dictation_marks.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

constexpr const char* kNoOverlayState = "Could not access overlay state";

// Used by each handler that needs the state, so the log and the caller get the same text.
shell::CommandResult missing_overlay_state() {
    log()->error(kNoOverlayState);
    return std::unexpected(std::string(kNoOverlayState));
}

shell::CommandResult get_overlay_enabled_state(shell::CommandContext& call) {
    log()->info("Getting overlay enabled state");
    auto state = call.app.state().get<OverlayState>();
    if (!state) {
        return missing_overlay_state();
    }
    const bool enabled = state->get_auto_show_enabled();
    log()->info("Current overlay enabled state: {}", enabled);
    return json::Json(enabled);
}

// set_recording_state and set_processing_state write the same flag; they differ in texts.
shell::CommandHandler set_flag_command(std::string_view argument, std::string_view log_text,
                                       std::string_view answer_text) {
    // The copy takes the string_views, not their characters. The handler outlives this call, so
    // the arguments must refer to storage that lasts as long as the registry, as the literals
    // passed below do.
    return [=](shell::CommandContext& call) -> shell::CommandResult {
        const bool value = call.args.boolean(argument);
        log()->info("Setting {} state to: {}", log_text, value);
        auto state = call.app.state().get<OverlayState>();
        if (!state) {
            return missing_overlay_state();
        }
        // Recording true sets both flags and recording false clears both; processing true then
        // sets this one alone. That combination, busy but not recording, is how the page-loss
        // recovery recognises a dictation being processed.
        state->set_recording_or_processing(value);
        if (argument == "recording") {
            state->set_recording(value);
        }
        return json::Json(fmt::format("{} state set to: {}", answer_text, value));
    };
}

shell::CommandResult copy_to_clipboard(shell::CommandContext& call) {
    // The backend's error is passed on with a prefix; success has nothing to report and answers
    // JSON null.
    if (auto written = call.app.write_clipboard_text(call.args.string("text")); !written) {
        return std::unexpected(fmt::format("Failed to copy to clipboard: {}", written.error()));
    }
    return json::Json(nullptr);
}

}  // namespace

void register_state_commands(shell::CommandRegistry& registry) {
    using json::FieldType;
    using shell::RunMode;
    registry.add(
        {"get_overlay_enabled_state", true, {}, RunMode::Inline, get_overlay_enabled_state});
    registry.add({"set_recording_state",
                  true,
                  {{"recording", FieldType::Bool}},
                  RunMode::Inline,
                  [set = set_flag_command("recording", "recording", "Recording")](
                      shell::CommandContext& call) {
                      // A recording starting begins a new dictation: the page's retry of the
                      // last one's insertion can no longer come.
                      if (call.args.boolean("recording")) {
                          // Done before the flag is written, and only for true: ending a recording
                          // leaves the count alone. It also happens when the overlay state turns
                          // out to be missing and the command fails.
                          text_insertion::count_new_dictation(call.app);
                      }
                      // The wrapped handler reads the same argument again and supplies the answer
                      // or the error.
                      return set(call);
                  }});
    // Needs no wrapper, because processing belongs to the dictation already counted when its
    // recording began.
    registry.add({"set_processing_state",
                  true,
                  {{"processing", FieldType::Bool}},
                  RunMode::Inline,
                  set_flag_command("processing", "processing", "Processing")});
    registry.add({"copy_to_clipboard",
                  false,
                  {{"text", FieldType::String}},
                  RunMode::Inline,
                  copy_to_clipboard});
}

}  // namespace velmora::app
