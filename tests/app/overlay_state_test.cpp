/*
 * Pins down the shared overlay flags: their defaults, their logging, and what reads and writes do
 * once a lock is poisoned. The auto-show flag and the recording flag have separate locks. The last
 * test covers the shell's registry, through which other code finds the one shared OverlayState.
 */
#include "app/overlay_state.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "fakes/fake_shell.h"

namespace velmora::app {
namespace {

using spdlog::level::info;
using spdlog::level::warn;

TEST(OverlayStateTest, StartsShownAndIdle) {
    OverlayState state;
    EXPECT_TRUE(state.get_auto_show_enabled());
    EXPECT_FALSE(state.recording_or_processing());
}

TEST(OverlayStateTest, WritesAreLoggedWithTheirValue) {
    logging::LogCapture log;
    OverlayState state;
    state.set_auto_show_enabled(false);
    state.set_recording_or_processing(true);
    EXPECT_FALSE(state.get_auto_show_enabled());
    EXPECT_TRUE(log.has(info, "Overlay auto-show preference set to: false"));
    EXPECT_TRUE(log.has(info, "Recording/processing state set to: true"));
}

TEST(OverlayStateTest, PoisonedAutoShowReadsTrueWithAWarningAndIgnoresWrites) {
    logging::LogCapture log;
    OverlayState state;
    // Storing false first proves that the later true comes from the fallback and not from the
    // stored value.
    state.set_auto_show_enabled(false);
    state.auto_show_lock().poison();
    log.clear();
    EXPECT_TRUE(state.get_auto_show_enabled());
    EXPECT_TRUE(log.has(warn, "Failed to lock auto_show_enabled, defaulting to true"));
    log.clear();
    state.set_auto_show_enabled(false);
    EXPECT_FALSE(log.contains("Overlay auto-show preference set to"));
    // A toggle has no old value to report here, so it answers empty instead of using the fallback.
    EXPECT_FALSE(state.toggle_auto_show_enabled().has_value());
}

TEST(OverlayStateTest, PoisonedRecordingFlagSwallowsWrites) {
    logging::LogCapture log;
    OverlayState state;
    state.recording_lock().poison();
    state.set_recording_or_processing(true);
    // Unlike a poisoned read of the auto-show flag, this write does not even leave a warning.
    EXPECT_TRUE(log.lines().empty());
}

TEST(OverlayStateTest, ToggleAnswersTheOldValue) {
    OverlayState state;
    // Comparing with true checks the contained value; testing the answer itself would only tell
    // whether there is one.
    EXPECT_EQ(state.toggle_auto_show_enabled(), true);
    EXPECT_FALSE(state.get_auto_show_enabled());
    EXPECT_EQ(state.toggle_auto_show_enabled(), false);
    EXPECT_TRUE(state.get_auto_show_enabled());
}

TEST(OverlayStateTest, FirstRegistrationWins) {
    fakes::FakeShell app;
    auto first = std::make_shared<OverlayState>();
    // A fresh state starts with true, so false marks this instance as the one that stayed
    // registered.
    first->set_auto_show_enabled(false);
    EXPECT_TRUE(app.state().manage(first));
    EXPECT_FALSE(app.state().manage(std::make_shared<OverlayState>()));
    EXPECT_EQ(app.state().get<OverlayState>(), first);
    EXPECT_FALSE(app.state().get<OverlayState>()->get_auto_show_enabled());
}

}  // namespace
}  // namespace velmora::app
