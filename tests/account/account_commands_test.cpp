/*
 * Calls the account commands by name with JSON argument text and compares the answers and error
 * texts, in places also the log, the clock's recorded sleeps and the session file. In the first
 * fixture a pause passes by itself, so calls can run on the test's own thread. FeedbackAtTheEnd
 * holds virtual time still, which lets a second thread be caught in the middle of its pause.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/backend_shutdown.h"
#include "command_caller.h"
#include "support/command_table.h"

namespace velmora::account {
namespace {

using json::Json;

class AccountCommandsTest : public testing::CommandFixture {};

TEST_F(AccountCommandsTest, RegistersTwelveCommandsExactlyAsThePageCallsThem) {
    test_support::expect_registry_matches_command_table(registry);
    EXPECT_EQ(registry.names().size(), 12u);
}

TEST_F(AccountCommandsTest, SessionCommandsRoundTrip) {
    EXPECT_EQ(call("get_user_session"), Json(nullptr));
    EXPECT_EQ(call("is_user_authenticated"), Json(false));
    // The empty user_id is deliberate input: the session still counts as authenticated and comes
    // back unchanged.
    const std::string session =
        R"({"session": {"access_token": "a-1", "refresh_token": "r-1", "user_id": "", "email": "e@x.rs"}})";
    EXPECT_EQ(call("save_user_session", session), Json("User session saved"));
    EXPECT_EQ(call("is_user_authenticated"), Json(true));
    EXPECT_EQ(call("get_user_session"), Json({{"access_token", "a-1"},
                                              {"refresh_token", "r-1"},
                                              {"user_id", ""},
                                              {"email", "e@x.rs"}}));
    EXPECT_EQ(call("clear_user_session"), Json("User session cleared"));
    // Clearing twice is no error; the second call answers with a different text.
    EXPECT_EQ(call("clear_user_session"), Json("No user session to clear"));
    expect_not_logged("a-1");
    expect_not_logged("e@x.rs");
}

TEST_F(AccountCommandsTest, SessionArgumentLackingAKeyIsRejectedBeforeTheStore) {
    auto answer =
        call("save_user_session",
             R"({"session": {"access_token": "a", "refresh_token": "r", "user_id": ""}})");
    // Ends the test here if the call succeeded, because the next lines read the error.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("invalid args `session` for command `save_user_session`: ", 0),
              0u)
        << answer.error();
    EXPECT_NE(answer.error().find("missing field `email`"), std::string::npos) << answer.error();
    // The missing file shows that the rejected session never reached the disk.
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    // A wholly absent argument gets a different error text from one that lacks a field.
    EXPECT_EQ(call("save_user_session", "{}").error(),
              "command save_user_session missing required key session");
}

TEST_F(AccountCommandsTest, SettingsCommandsAnswerTexts) {
    // Nothing has been saved yet, so this "true" is the default. Values travel as text, not as
    // JSON booleans.
    EXPECT_EQ(call("get_setting", R"({"key": "summarization_enabled"})"), Json("true"));
    EXPECT_EQ(call("save_setting", R"({"key": "summarization_enabled", "value": "false"})"),
              Json("Setting summarization_enabled saved successfully"));
    EXPECT_EQ(call("get_setting", R"({"key": "summarization_enabled"})"), Json("false"));
    EXPECT_EQ(call("get_setting", R"({"key": "volume"})").error(), "Unknown setting key: volume");
    EXPECT_EQ(call("save_setting", R"({"key": "summarization_enabled"})").error(),
              "command save_setting missing required key value");
}

TEST_F(AccountCommandsTest, DeviceIdAndFeedback) {
    EXPECT_EQ(call("get_device_id"), Json("4c4c4544003510548052b4c04f4e3332"));
    EXPECT_EQ(call("submit_feedback", R"({"feedback": "čšab", "email": null})"),
              Json("Feedback submitted successfully"));
    // The length is counted in characters: "čšab" takes 6 bytes in UTF-8 but is logged as 4. The
    // null email shows as false.
    EXPECT_TRUE(log.has(spdlog::level::info, "Submitting feedback: 4 chars, email: false"));
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST_F(AccountCommandsTest, ProfileWithoutSessionSendsNothing) {
    EXPECT_EQ(call("get_user_profile").error(), "User not authenticated");
}

// Time moves only when the test says: the feedback pause cannot end by running out.
class FeedbackAtTheEnd : public testing::CommandFixture {
  protected:
    FeedbackAtTheEnd() : CommandFixture(false) {}
};

TEST_F(FeedbackAtTheEnd, ThePauseEndsWithTheProgramAndTheFeedbackIsStillConfirmed) {
    std::promise<shell::CommandResult> answered;
    auto answer = answered.get_future();
    // Declared after the promise and the future, so it is joined before they are destroyed.
    std::jthread caller([&] {
        answered.set_value(call("submit_feedback", R"({"feedback": "Hvala", "email": null})"));
    });
    // Waits until the caller is really asleep, so that the stop below interrupts a running pause.
    // The second condition ends the loop if the command answers without sleeping.
    while (clock.sleepers() != 1 &&
           answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
    api::stop_backend_requests(app);
    // A safety net against a hung test, not a timing check: a pause deaf to the program's end
    // would wait for virtual time that never moves.
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        // Lets the pause run out, since the caller's join on leaving the test would otherwise
        // hang.
        clock.advance(std::chrono::milliseconds(500));
        FAIL() << "the feedback pause outlived the program";
    }
    EXPECT_EQ(answer.get(), Json("Feedback submitted successfully"));
    // The clock records the length asked for, so 500 ms appears although no virtual time passed.
    EXPECT_EQ(clock.sleeps(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    EXPECT_TRUE(log.has(spdlog::level::info, "Feedback submitted successfully"));
}

}  // namespace
}  // namespace velmora::account
