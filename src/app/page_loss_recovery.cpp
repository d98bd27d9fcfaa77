/*
 * Handles three reports about windows whose web page lost its process. A lost overlay page clears
 * the shared OverlayState flags and, if it was recording, puts a message into the status text and
 * shows the status window. A page's return, or a loss with no reload under way, then arms a timer
 * that blanks the text and hides the window. The handlers share notice_shown_, without which a
 * return does nothing, and notice_generation_, which lets a newer timer outdate an older one. The
 * lost-answer handler stands apart and uses none of this state.
 */
#include "app/page_loss_recovery.h"

#include "app/overlay_state.h"
#include "app/window_names.h"
#include "app/window_visibility.h"
#include "common/json.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

constexpr std::string_view kOverlayLabel = "overlay";
constexpr std::string_view kInsertionCommand = "append_text_to_focused_element";

}  // namespace

PageLossRecovery::PageLossRecovery(std::shared_ptr<RecordingStatus> status)
    : status_(std::move(status)) {}

void PageLossRecovery::on_page_lost(shell::Shell& app, const shell::PageLoss& loss) {
    if (loss.window_label != kOverlayLabel) {
        return;
    }
    const auto state = app.state().get<OverlayState>();
    if (!state || !state->recording_or_processing()) {
        return;
    }
    // Read before the resets below, which would otherwise erase the difference between recording
    // and processing.
    const bool recording = state->recording();
    state->set_recording(false);
    state->set_recording_or_processing(false);
    // Set in the processing case too, so that the page's return also clears the status text it
    // left behind.
    notice_shown_ = true;
    if (recording) {
        log()->error("The dictation being recorded was lost with the overlay's page");
        (void)status_->set(std::string(kRecordingLostStatus));
        if (auto shown = show_recording_status_window(app); !shown) {
            log()->error("Failed to show the lost dictation: {}", shown.error());
        }
    } else {
        // Its note goes on natively; the status the page showed is cleared once it is back.
        log()->warn("The overlay's page was lost while processing a dictation");
    }
    if (!loss.reloading) {
        clear_notice_later(app);
    }
}

void PageLossRecovery::on_page_restored(shell::Shell& app, const std::string& label) {
    // The status window's own page may have been lost too: the notice runs its time once both
    // pages are back.
    if (notice_shown_ && (label == kOverlayLabel || label == kRecordingStatusWindow.label)) {
        clear_notice_later(app);
    }
}

void PageLossRecovery::clear_notice_later(shell::Shell& app) {
    // If the overlay's return arms generation 1 and the status window's return arms 2, the first
    // timer finds 1 != 2 and leaves; the four seconds thus count from the later return.
    const auto generation = ++notice_generation_;
    // The callback keeps the addresses of this object and of app, so both must outlive the timer.
    auto started = app.start_timer(kLostDictationNoticeTime, [this, &app, generation] {
        if (generation != notice_generation_) {
            return;
        }
        // Dropped even if a new dictation keeps the window, so that a later page return does not
        // arm a clear for a notice that is over.
        notice_shown_ = false;
        // A dictation started meanwhile owns the window now.
        const auto state = app.state().get<OverlayState>();
        if (state && state->recording_or_processing()) {
            return;
        }
        (void)status_->set("");
        (void)hide_window(app, kRecordingStatusWindow);
    });
    if (!started) {
        log()->error("Failed to start the timer that clears the lost dictation's status: {}",
                     started.error());
    }
}

void PageLossRecovery::on_answer_lost(shell::Shell& app, const shell::LostAnswer& lost) {
    if (lost.command != kInsertionCommand) {
        return;
    }
    if (lost.result) {
        log()->info("The note was inserted while its page was gone");
        return;
    }
    // The page would have put the note on the clipboard after a failed insertion.
    const auto arguments = json::Json::parse(lost.arguments, nullptr, false);
    // With exceptions off, malformed text parses to a discarded value, which is not an object. The
    // order matters: indexing a const object requires that the key exists.
    if (!arguments.is_object() || !arguments.contains("text") || !arguments["text"].is_string()) {
        log()->error("The note whose insertion failed while its page was gone could not be read");
        return;
    }
    const auto& note = arguments["text"].get_ref<const std::string&>();
    if (auto copied = app.write_clipboard_text(note); !copied) {
        log()->error("Failed to put the note ({} bytes) on the clipboard: {}", note.size(),
                     copied.error());
        return;
    }
    log()->warn(
        "The insertion failed while its page was gone; the note ({} bytes) is on the clipboard",
        note.size());
}

}  // namespace velmora::app
