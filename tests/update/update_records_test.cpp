/*
 * Fixes the JSON that the update records turn into, and the arithmetic of the download percentage.
 * The records are compared as compact text rather than as parsed values, so key order, explicit
 * nulls and number format are all part of the check.
 */
#include "update/update_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/json.h"
#include "update/update_installation.h"

namespace velmora::update {
namespace {

// A value that is absent is written as null and its key stays, so a reader finds the same five
// keys with or without an offer.
TEST(UpdateRecords, UpdateInfoWritesEveryKeyInDeclarationOrder) {
    UpdateInfo found;
    found.available = true;
    found.current_version = "1.0.1";
    found.latest_version = "1.2.0";
    found.download_url = "https://updates.example.org/velmora-1.2.0.sh";
    found.release_notes = "Bolje prepoznavanje \u0161\u0111\u010d\u0107\u017e";
    EXPECT_EQ(json::compact(update_info_json(found)),
              "{\"available\":true,\"current_version\":\"1.0.1\",\"latest_version\":\"1.2.0\","
              "\"download_url\":\"https://updates.example.org/velmora-1.2.0.sh\","
              "\"release_notes\":\"Bolje prepoznavanje \u0161\u0111\u010d\u0107\u017e\"}");

    EXPECT_EQ(json::compact(update_info_json(no_update_info("1.0.1"))),
              "{\"available\":false,\"current_version\":\"1.0.1\",\"latest_version\":null,"
              "\"download_url\":null,\"release_notes\":null}");
}

// A plain stage is a bare string, but an error stage is an object with the single key "Error"
// holding the text. Progress is a floating-point value, which is why zero is written as 0.0.
TEST(UpdateRecords, ProgressEventsForPlainAndErrorStages) {
    EXPECT_EQ(
        json::compact(update_progress_json(
            {UpdateStage{UpdateStageKind::Downloading}, 37.5, "Downloaded 1000 bytes"})),
        "{\"stage\":\"Downloading\",\"progress\":37.5,\"message\":\"Downloaded 1000 bytes\"}");
    const std::vector<std::pair<UpdateStageKind, const char*>> plain = {
        {UpdateStageKind::Checking, "\"Checking\""},
        {UpdateStageKind::Installing, "\"Installing\""},
        {UpdateStageKind::Restarting, "\"Restarting\""},
        {UpdateStageKind::Complete, "\"Complete\""},
    };
    for (const auto& [kind, text] : plain) {
        EXPECT_EQ(json::compact(update_stage_json(UpdateStage{kind})), text);
    }
    const std::string message = "Vreme za a\u017euriranje je isteklo. Proverite internetsku vezu.";
    EXPECT_EQ(json::compact(update_progress_json({UpdateStage::error(message), 0, message})),
              "{\"stage\":{\"Error\":\"" + message + "\"},\"progress\":0.0,\"message\":\"" +
                  message + "\"}");
}

// Unlike the update info, these keys are sorted. The technical text is the display form with its
// prefix; the user text depends on the kind alone.
TEST(UpdateRecords, UpdateErrorPayloadKeysInByteOrder) {
    EXPECT_EQ(
        json::compact(update_error_payload(
            UpdateError{UpdateErrorKind::Timeout, "Update check timed out after 3 seconds"})),
        "{\"category\":\"timeout\",\"recoverable\":true,\"technical_error\":\"Timeout error: "
        "Update check timed out after 3 seconds\",\"user_message\":\"Vreme za a\u017euriranje je "
        "isteklo. Proverite internetsku vezu.\"}");
}

TEST(DownloadPercentage, RunsFrom25To75OrStaysAt50WithoutAKnownTotal) {
    struct Row {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        double percent;
    };
    // The result is 25 + 50 x received / total, so 3000 of 4000 gives 25 + 37.5 = 62.5. For 9000
    // of 4000 the formula alone would give 137.5; the result is held at 75, where the Installing
    // stage takes over.
    const std::vector<Row> rows = {
        {1000, 4000, 37.5},
        {2000, 4000, 50},
        {3000, 4000, 62.5},
        {4000, 4000, 75},
        {0, 4000, 25},
        {1000, {}, 50},
        {1000, 0, 50},
        // a server that sends more than it announced
        {9000, 4000, 75},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(download_percentage(row.received, row.total), row.percent)
            << row.received << " of " << (row.total ? std::to_string(*row.total) : "unknown");
    }
}

}  // namespace
}  // namespace velmora::update
