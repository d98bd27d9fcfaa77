/*
 * Checks that the status keeps the last text written, that writes are logged and reads are not,
 * and that a poisoned lock makes both commands fail.
 */
#include "app/recording_status.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"

namespace velmora::app {
namespace {

TEST(RecordingStatusTest, EmptyUntilWrittenThenTheLastText) {
    RecordingStatus status;
    EXPECT_EQ(status.get().value(), "");
    EXPECT_EQ(status.set("Obrada...").value(), "Status set to: Obrada...");
    EXPECT_EQ(status.get().value(), "Obrada...");
    // Writing the text already held is answered like any other write, and the empty text below is
    // a valid value, not an error.
    EXPECT_EQ(status.set("Obrada...").value(), "Status set to: Obrada...");
    EXPECT_EQ(status.set("").value(), "Status set to: ");
    EXPECT_EQ(status.get().value(), "");
}

TEST(RecordingStatusTest, WritesAreLoggedReadsAreNot) {
    logging::LogCapture log;
    RecordingStatus status;
    (void)status.set("Gotovo!");
    (void)status.get();
    const auto lines = log.lines();
    // Two lines exactly: both come from the one set(), so creating the status and reading it may
    // add none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Setting recording status to: Gotovo!");
    EXPECT_EQ(lines[1].message, "Recording status updated to: Gotovo!");
}

TEST(RecordingStatusTest, APoisonedLockFailsBothCommandsForGood) {
    logging::LogCapture log;
    RecordingStatus status;
    (void)status.set("Snimanje u toku...");
    // A text is stored by now, so the failing get() below shows that a poisoned lock withholds it.
    status.lock().poison();
    EXPECT_EQ(status.set("Obrada...").error(),
              "Failed to set status: poisoned lock: another task failed inside");
    EXPECT_EQ(status.get().error(),
              "Failed to get status: poisoned lock: another task failed inside");
    EXPECT_TRUE(
        log.has(spdlog::level::err,
                "Failed to set recording status: poisoned lock: another task failed inside"));
    EXPECT_TRUE(
        log.has(spdlog::level::err,
                "Failed to get recording status: poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace velmora::app
