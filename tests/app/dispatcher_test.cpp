/*
 * Sends named commands through the dispatcher against a fake shell and checks the answers. The
 * dispatcher returns false for a name it does not know; otherwise it decodes the arguments, runs
 * the command inline or on the task runtime, and hands the result or error to the call's
 * responder. Most tests wait on a future tied to that responder. The fixture's commands share one
 * overlay state and one recording status, so a later call can show whether an earlier one had an
 * effect.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/overlay_state.h"
#include "app/recording_status.h"
#include "app/state_commands.h"
#include "fakes/fake_shell.h"
#include "support/command_table.h"

namespace velmora::app {
namespace {

// Collects the one answer a call gets.
struct Answer {
    // The promise has to be declared before the future, because members initialise in declaration
    // order and the future is taken from it.
    std::promise<shell::CommandResult> promise;
    std::future<shell::CommandResult> future = promise.get_future();
    shell::Responder responder() {
        // The callback keeps a pointer to this object, so an Answer must stay in place until its
        // call is answered. A second answer would make set_value throw, as a promise takes one
        // value.
        return [this](shell::CommandResult result) { promise.set_value(std::move(result)); };
    }
};

class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() {
        register_state_commands(registry);
        register_recording_status_commands(registry, status);
        app.state().manage(overlay);
    }

    // Dispatches and waits for the answer; the dispatcher's own result is in `handled`.
    shell::CommandResult call(const std::string& name, const std::string& args,
                              bool* handled = nullptr) {
        Answer answer;
        const bool known =
            dispatcher.dispatch_command(app, {name, args, "overlay", answer.responder()});
        if (handled)
            *handled = known;
        // With an unknown name there is no answer to wait for, and get() could block for good, so
        // a marker error is returned instead.
        if (!known)
            return std::unexpected(std::string("<unanswered>"));
        return answer.future.get();
    }

    fakes::FakeShell app;
    shell::CommandRegistry registry;
    std::shared_ptr<RecordingStatus> status = std::make_shared<RecordingStatus>();
    std::shared_ptr<OverlayState> overlay = std::make_shared<OverlayState>();
    // Declared before the dispatcher, which is built from it, and so destroyed after it. Four
    // workers leave room for the test that keeps two tasks blocked at once.
    TaskRuntime runtime{4};
    Dispatcher dispatcher{registry, runtime};
};

TEST_F(DispatcherTest, RegisteredCommandsMatchThePagesTable) {
    test_support::expect_registry_matches_command_table(registry);
}

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
    struct Case {
        const char* name;
        bool handled;
    };
    // The near misses differ from the real name by one thing each: a capital, a trailing space,
    // one letter more, one letter less. A lookup that trims, folds case or matches prefixes would
    // fail here.
    const Case cases[] = {
        {"get_recording_status", true},
        {"Get_recording_status", false},
        {"get_recording_status ", false},
        {"get_recording_statuss", false},
        {"get_recording_statu", false},
        {"", false},
        {"get_", false},
        {"plugin:event|listen", false},
    };
    for (const auto& c : cases) {
        bool handled = false;
        (void)call(c.name, "{}", &handled);
        EXPECT_EQ(handled, c.handled) << '"' << c.name << '"';
    }
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeDispatchReturns) {
    // A plain flag is used rather than a future, because waiting on a future would also accept an
    // answer that arrives after dispatch returned.
    bool answered = false;
    const bool handled = dispatcher.dispatch_command(
        app, {"set_recording_state", R"({"recording":true})", "overlay",
              [&](shell::CommandResult result) {
                  answered = true;
                  EXPECT_EQ(result.value(), "Recording state set to: true");
              }});
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, RecordingAndProcessingShareOneFlag) {
    EXPECT_EQ(call("set_recording_state", R"({"recording":true})").value(),
              "Recording state set to: true");
    EXPECT_TRUE(overlay->recording_or_processing());
    // Processing was never switched on, yet switching it off clears what the recording command
    // set. Callers cannot tell from the flag which of the two is going on.
    EXPECT_EQ(call("set_processing_state", R"({"processing":false})").value(),
              "Processing state set to: false");
    EXPECT_FALSE(overlay->recording_or_processing());
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheDecoderTextsAndRunNothing) {
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"set_recording_state", "{}", "command set_recording_state missing required key recording"},
        {"set_recording_state", R"({"recording":"true"})",
         "invalid args `recording` for command `set_recording_state`: invalid type: string "
         "\"true\", expected a boolean"},
        {"set_recording_status", R"({"status":5})",
         "invalid args `status` for command `set_recording_status`: invalid type: integer `5`, "
         "expected a string"},
        {"set_recording_status", "{}", "command set_recording_status missing required key status"},
        {"copy_to_clipboard", R"({"text":null})",
         "invalid args `text` for command `copy_to_clipboard`: invalid type: null, expected a "
         "string"},
    };
    (void)call("set_recording_status", R"({"status":"before"})");
    // The status was set to "before" first, so a refused set_recording_status that ran anyway
    // would show up in the final read below.
    for (const auto& c : cases) {
        const auto answer = call(c.name, c.args);
        ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args;
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(overlay->recording_or_processing());
    EXPECT_EQ(call("get_recording_status", "{}").value(), "before");
}

TEST_F(DispatcherTest, OverlayCommandsWithoutOverlayStateFail) {
    // This shell has no overlay state managed, while the dispatcher is the fixture's own. The
    // state is therefore looked up in the shell passed with the call, and its absence is answered
    // as an error.
    fakes::FakeShell bare;
    Answer answer;
    dispatcher.dispatch_command(bare,
                                {"get_overlay_enabled_state", "{}", "overlay", answer.responder()});
    EXPECT_EQ(answer.future.get().error(), "Could not access overlay state");
    Answer second;
    dispatcher.dispatch_command(
        bare, {"set_recording_state", R"({"recording":true})", "overlay", second.responder()});
    EXPECT_EQ(second.future.get().error(), "Could not access overlay state");
}

TEST_F(DispatcherTest, OverlayEnabledStateIsTrueAtStartAndTrueWhenPoisoned) {
    EXPECT_EQ(call("get_overlay_enabled_state", "{}").value(), true);
    overlay->set_auto_show_enabled(false);
    EXPECT_EQ(call("get_overlay_enabled_state", "{}").value(), false);
    // The stored value is false at this point, so the true that follows is the fallback for a
    // poisoned lock and not the value read.
    overlay->auto_show_lock().poison();
    EXPECT_EQ(call("get_overlay_enabled_state", "{}").value(), true);
}

TEST_F(DispatcherTest, ClipboardTakesSerbianTextAndEmptyText) {
    // Success is answered with JSON null, and an empty text replaces the clipboard's content like
    // any other text.
    EXPECT_EQ(call("copy_to_clipboard", R"({"text":"Klinički šđčćž"})").value(), nullptr);
    EXPECT_EQ(app.clipboard(), "Klinički šđčćž");
    EXPECT_EQ(call("copy_to_clipboard", R"({"text":""})").value(), nullptr);
    EXPECT_EQ(app.clipboard(), "");
    app.fail("clipboard", "cannot open clipboard");
    EXPECT_EQ(call("copy_to_clipboard", R"({"text":"x"})").error(),
              "Failed to copy to clipboard: cannot open clipboard");
}

TEST_F(DispatcherTest, TaskCommandsReturnBeforeTheyFinish) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    registry.add({"get_device_id",
                  false,
                  {},
                  shell::RunMode::Task,
                  [&](shell::CommandContext&) -> shell::CommandResult {
                      // Both calls block here until the test sets go. If the command ran inline,
                      // the first dispatch would never return, because go is set only after both
                      // dispatches.
                      std::unique_lock lock(mutex);
                      released.wait(lock, [&] { return go; });
                      return json::Json("slow");
                  }});
    Answer first;
    Answer second;
    EXPECT_TRUE(
        dispatcher.dispatch_command(app, {"get_device_id", "{}", "settings", first.responder()}));
    EXPECT_TRUE(
        dispatcher.dispatch_command(app, {"get_device_id", "{}", "settings", second.responder()}));
    // A zero wait only asks whether the answer is there. It cannot be, since go is still false.
    EXPECT_EQ(first.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        // The flag is written under the mutex so that a worker between checking go and going to
        // sleep cannot miss the wake-up.
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    EXPECT_EQ(first.future.get().value(), "slow");
    EXPECT_EQ(second.future.get().value(), "slow");
}

TEST_F(DispatcherTest, BytesSentApartReachTheCommandOnItsTask) {
    registry.add({"take_audio",
                  false,
                  {{"audioData", json::FieldType::Bytes}},
                  shell::RunMode::Task,
                  [](shell::CommandContext& context) -> shell::CommandResult {
                      const auto bytes = context.args.take_bytes("audioData");
                      return json::Json(bytes);
                  }});
    Answer taken;
    // The JSON text holds no audioData; the bytes travel beside it and are matched to the declared
    // field by name. The command turns them into a number array, so 0, 7 and 255 come back as
    // [0,7,255].
    ASSERT_TRUE(dispatcher.dispatch_command(
        app, {"take_audio", "{}", "overlay", taken.responder(), {{"audioData", {0, 7, 255}}}}));
    EXPECT_EQ(taken.future.get().value(), (json::Json{0, 7, 255}));
    // Refused by the decoder like any argument of the wrong kind; the command never runs.
    Answer refused;
    // The JSON gives a valid boolean under the same name, but the bytes decide the outcome: the
    // call is refused and the flag stays false.
    ASSERT_TRUE(dispatcher.dispatch_command(app, {"set_recording_state",
                                                  R"({"recording":true})",
                                                  "overlay",
                                                  refused.responder(),
                                                  {{"recording", {1}}}}));
    EXPECT_EQ(refused.future.get().error(),
              "invalid args `recording` for command `set_recording_state`: invalid type: byte "
              "array, expected a boolean");
    EXPECT_FALSE(overlay->recording_or_processing());
}

TEST_F(DispatcherTest, AThrowingCommandStillAnswers) {
    registry.add(
        {"get_device_id",
         false,
         {},
         shell::RunMode::Task,
         [](shell::CommandContext&) -> shell::CommandResult { throw std::runtime_error("boom"); }});
    // The text of a standard exception becomes the error as it stands, with no prefix.
    EXPECT_EQ(call("get_device_id", "{}").error(), "boom");
}

TEST_F(DispatcherTest, AnythingACommandThrowsAnswersTheCallInEitherMode) {
    struct Case {
        const char* name;
        shell::RunMode mode;
        std::function<void()> thrower;
        std::string error;
    };
    // Throwing 42 covers values not derived from std::exception, which have no text to pass on and
    // get a fixed message. Both run modes are tried because one throws on the dispatching thread
    // and the other on a worker.
    const Case cases[] = {
        {"inline_std", shell::RunMode::Inline, [] { throw std::runtime_error("boom"); }, "boom"},
        {"inline_other", shell::RunMode::Inline, [] { throw 42; },
         "the command failed with an unknown error"},
        {"task_other", shell::RunMode::Task, [] { throw 42; },
         "the command failed with an unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A registry of its own for each case lets the name "throws" be registered every time with
        // a different mode.
        shell::CommandRegistry own;
        own.add({"throws", false, {}, c.mode, [&](shell::CommandContext&) -> shell::CommandResult {
                     c.thrower();
                     return nullptr;
                 }});
        Dispatcher throwing{own, runtime};
        Answer answer;
        ASSERT_TRUE(
            throwing.dispatch_command(app, {"throws", "{}", "overlay", answer.responder()}));
        // An unanswered call would leave the page's promise pending for good; the deadline
        // only keeps such a fault from hanging the test.
        ASSERT_EQ(answer.future.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the call was never answered";
        const auto result = answer.future.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
}  // namespace velmora::app
