/*
 * Checks what a submitted feedback form answers, how long it waits and what it logs, and checks
 * two UTF-8 helpers. The table rows run through one parameterised test that captures the log and
 * passes in a virtual clock, so the pause is read from the recorded sleeps. A second test calls
 * the validating and counting functions directly.
 */
#include "account/feedback.h"

#include <gtest/gtest.h>

#include "account/utf8_text.h"
#include "common/clock.h"
#include "common/log_capture.h"

namespace velmora::account {
namespace {

using spdlog::level::info;

struct FeedbackCase {
    const char* name;
    std::string feedback;
    // No address and an empty one are different inputs: the first logs `email: false`, the second
    // `email: true` plus a line with 0 chars.
    std::optional<std::string> email;
    std::vector<std::string> lines;  // the whole log, in order
};

class FeedbackTable : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(FeedbackTable, LogsLengthsWaitsHalfASecondAndConfirms) {
    const auto& c = GetParam();
    logging::LogCapture log;
    VirtualClock clock;
    EXPECT_EQ(submit_feedback(c.feedback, c.email, clock, {}), "Feedback submitted successfully");
    EXPECT_EQ(clock.sleeps(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.level, info);
        EXPECT_EQ(line.target, "velmora_lib");
        messages.push_back(line.message);
    }
    EXPECT_EQ(messages, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FeedbackTable,
    ::testing::Values(
        FeedbackCase{"diacritics_count_as_one_character_each",
                     "čšab",
                     std::nullopt,
                     {"Submitting feedback: 4 chars, email: false",
                      "Feedback content: <redacted, 4 chars>", "Feedback submitted successfully"}},
        FeedbackCase{
            "empty_address_is_present",
            "Odlično radi.",
            "",
            {"Submitting feedback: 13 chars, email: true", "Feedback content: <redacted, 13 chars>",
             "User email: <redacted, 0 chars>", "Feedback submitted successfully"}},
        FeedbackCase{
            "address_never_logged",
            "",
            "dr.ana@klinika.rs",
            {"Submitting feedback: 0 chars, email: true", "Feedback content: <redacted, 0 chars>",
             "User email: <redacted, 17 chars>", "Feedback submitted successfully"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8TextTest, ValidatesAndCounts) {
    EXPECT_TRUE(is_valid_utf8("čšćžđ ЉЊ 🎤"));
    EXPECT_TRUE(is_valid_utf8(""));
    // In order: a byte UTF-8 never uses, a lead byte without its continuation, an overlong form of
    // `/`, the surrogate U+D800, a value above U+10FFFF, and a continuation byte with no lead.
    for (const char* bad :
         {"\xff", "\xc4", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
    // Six bytes, since č and š take two each, but four characters.
    EXPECT_EQ(count_characters("čšab"), 4u);
    EXPECT_EQ(count_characters("🎤x"), 2u);
}

}  // namespace
}  // namespace velmora::account
