/*
 * Exercises the recovery after a window loses its page or the answer to a command. A recording
 * lost with the overlay's page resets the recording flags and puts a notice in the
 * recording-status window, which a timer clears later. The order of loss, restoration and timers
 * decides when that may happen, so the tests call run_timers at chosen points. The parameterised
 * tests check which lost answers put their text on the clipboard.
 */
#include "app/page_loss_recovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/recording_status.h"
#include "app_shell_fixture.h"

namespace velmora::app {
namespace {

using testing::AppShellTest;

class PageLossRecoveryTest : public AppShellTest {
  protected:
    std::string status_text() { return status->get().value().get<std::string>(); }

    // Has to stay above recovery: members are initialised in the order of their declaration, and
    // recovery is constructed from this pointer.
    std::shared_ptr<RecordingStatus> status = std::make_shared<RecordingStatus>();
    PageLossRecovery recovery{status};
};

TEST_F(PageLossRecoveryTest, ARecordingLostWithTheOverlaysPageIsToldUntilThePagesAreBack) {
    // Both flags are set as they would be during a dictation; recovery has to clear both, or the
    // application would go on believing that it is recording.
    overlay_state->set_recording(true);
    overlay_state->set_recording_or_processing(true);
    (void)status->set("Snimanje u toku...");

    recovery.on_page_lost(app, {"overlay", true});
    EXPECT_EQ(status_text(), kRecordingLostStatus);
    EXPECT_TRUE(visible("recording-status"));
    EXPECT_FALSE(overlay_state->recording());
    EXPECT_FALSE(overlay_state->recording_or_processing());
    // Nothing is cleared before the pages are back, whatever time passes.
    app.run_timers();
    EXPECT_EQ(status_text(), kRecordingLostStatus);

    // The notice may go only once the pages can show it, so the timers are run again after both
    // windows have reported back.
    recovery.on_page_restored(app, "overlay");
    recovery.on_page_restored(app, "recording-status");
    app.run_timers();
    EXPECT_EQ(status_text(), "");
    EXPECT_FALSE(visible("recording-status"));
}

TEST_F(PageLossRecoveryTest, ADictationStartedWhileTheNoticeShowsKeepsTheStatusWindow) {
    overlay_state->set_recording(true);
    overlay_state->set_recording_or_processing(true);
    recovery.on_page_lost(app, {"overlay", true});
    recovery.on_page_restored(app, "recording-status");
    // A new dictation begins before the timers run, with its own flags and status text. Clearing
    // without looking at them would erase that text and hide the window in the middle of a
    // recording.
    overlay_state->set_recording(true);
    overlay_state->set_recording_or_processing(true);
    (void)status->set("Snimanje u toku...");
    app.run_timers();
    EXPECT_EQ(status_text(), "Snimanje u toku...");
    EXPECT_TRUE(visible("recording-status"));
}

TEST_F(PageLossRecoveryTest, AnIdleOverlayOrAnotherWindowLosingItsPageChangesNothing) {
    (void)status->set("");
    // Covers three harmless losses: the overlay while idle, another window while idle, and another
    // window during a recording. None may show a notice, and a restored page without a notice must
    // not start a timer.
    recovery.on_page_lost(app, {"overlay", true});
    recovery.on_page_lost(app, {"settings", true});
    overlay_state->set_recording(true);
    overlay_state->set_recording_or_processing(true);
    recovery.on_page_lost(app, {"help", true});
    recovery.on_page_restored(app, "overlay");
    EXPECT_EQ(app.pending_timers(), 0u);
    EXPECT_EQ(status_text(), "");
    EXPECT_FALSE(visible("recording-status"));
    EXPECT_TRUE(overlay_state->recording());
}

TEST_F(PageLossRecoveryTest, APageThatIsNotLoadedAgainStillHasItsNoticeCleared) {
    overlay_state->set_recording(true);
    overlay_state->set_recording_or_processing(true);
    // With false no restored page will follow, so the clearing cannot wait for one; otherwise the
    // notice would stay up for good.
    recovery.on_page_lost(app, {"overlay", false});
    app.run_timers();
    EXPECT_FALSE(visible("recording-status"));
}

// arguments is the command's raw JSON text. An empty clipboard means that nothing may have been
// written to it.
struct LostAnswerCase {
    std::string name;
    std::string command;
    std::string arguments;
    shell::CommandResult result;
    std::string clipboard;
};

// The base is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LostAnswerTest : public PageLossRecoveryTest,
                       public ::testing::WithParamInterface<LostAnswerCase> {};

TEST_P(LostAnswerTest, OnlyAFailedInsertionPutsItsNoteOnTheClipboard) {
    const auto& c = GetParam();
    recovery.on_answer_lost(app, {"overlay", c.command, c.arguments, c.result});
    EXPECT_EQ(app.clipboard(), c.clipboard);
}

// Three conditions have to hold together: the insertion command, a failed result and readable
// arguments. The last three cases each break one of them, and "{" is incomplete JSON from which no
// text can be taken.
INSTANTIATE_TEST_SUITE_P(
    Answers, LostAnswerTest,
    ::testing::Values(LostAnswerCase{"failed_insertion", "append_text_to_focused_element",
                                     R"({"text":"Anamneza: glavobolja, mučnina."})",
                                     std::unexpected(std::string("Failed to append text")),
                                     "Anamneza: glavobolja, mučnina."},
                      // In the field already: the user's clipboard is left alone.
                      LostAnswerCase{"inserted", "append_text_to_focused_element",
                                     R"({"text":"Nalaz."})", json::Json(nullptr), ""},
                      LostAnswerCase{"other_command", "get_setting",
                                     R"({"key":"summarization_enabled"})",
                                     std::unexpected(std::string("no")), ""},
                      LostAnswerCase{"unreadable_arguments", "append_text_to_focused_element", "{",
                                     std::unexpected(std::string("Failed")), ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::app
