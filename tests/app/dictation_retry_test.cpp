// The page's retry of a failed insertion against a new dictation, as the page calls the commands:
// only the retry settles what the failed insertion left; a new recording's note goes in.
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.h"
#include "app/overlay_state.h"
#include "app/state_commands.h"
#include "common/clock.h"
#include "fakes/fake_automation.h"
#include "fakes/fake_shell.h"
#include "text_insertion/text_insertion_commands.h"

namespace velmora::app {
namespace {

using fakes::FakeElementState;
using text_insertion::AutomationError;

struct DictationRetryCase {
    const char* label;
    // Makes the first insertion into the field fail, leaving an outcome it could not tell.
    std::function<void(FakeElementState&, fakes::FakeKeyboard&)> fail;
    std::function<void(FakeElementState&, fakes::FakeKeyboard&)> recover;
    std::string retry_answer;
};

class DictationRetryTest : public ::testing::Test {
  protected:
    DictationRetryTest() {
        register_state_commands(registry);
        text_insertion::register_text_insertion_commands(
            registry, text_insertion::make_text_insertion_services(automation, keyboard, clock));
        app.state().manage(std::make_shared<OverlayState>());
    }

    // As the page calls: the answer's text, "error: " before a failure's.
    std::string call(const std::string& name, const std::string& args) {
        std::promise<shell::CommandResult> answer;
        auto said = answer.get_future();
        if (!dispatcher.dispatch_command(app, {name, args, "overlay", [&](shell::CommandResult r) {
                                                   answer.set_value(std::move(r));
                                               }})) {
            return "<unanswered>";
        }
        auto result = said.get();
        if (!result) {
            return "error: " + result.error();
        }
        return result->is_string() ? result->get<std::string>() : result->dump();
    }

    fakes::FakeShell app;
    std::shared_ptr<fakes::FakeAutomation> automation = std::make_shared<fakes::FakeAutomation>();
    std::shared_ptr<fakes::FakeKeyboard> keyboard =
        std::make_shared<fakes::FakeKeyboard>(*automation);
    VirtualClock clock;
    shell::CommandRegistry registry;
    TaskRuntime runtime{2};
    Dispatcher dispatcher{registry, runtime};
};

TEST_F(DictationRetryTest, OnlyTheSameDictationsRetryIsHeldBackByWhatItsInsertionLeft) {
    const std::vector<DictationRetryCase> cases = {
        {"keys went out and the field did not show the note",
         [](FakeElementState& field, fakes::FakeKeyboard& keys) {
             field.has_value_pattern = false;
             keys.lose_keys();
         },
         [](FakeElementState&, fakes::FakeKeyboard& keys) { keys.lose_keys(false); },
         "error: Failed to append text: Earlier insertion stopped partway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = fakes::make_field(c.label, "Zapis:");
        automation->focus(field);
        c.fail(*field, *keyboard);

        EXPECT_EQ(call("set_recording_state", R"({"recording":true})"),
                  "Recording state set to: true");
        EXPECT_EQ(call("set_recording_state", R"({"recording":false})"),
                  "Recording state set to: false");
        EXPECT_TRUE(
            call("append_text_to_focused_element", R"({"text":"prvi"})").starts_with("error: "));
        // The page's retry, at once, with the plain transcript: it must not add a second copy.
        EXPECT_EQ(call("append_text_to_focused_element", R"({"text":"prvi"})"), c.retry_answer);
        EXPECT_EQ(field->value, "Zapis:");

        // A new dictation a second later: its note goes in.
        c.recover(*field, *keyboard);
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(call("set_recording_state", R"({"recording":true})"),
                  "Recording state set to: true");
        EXPECT_EQ(call("set_recording_state", R"({"recording":false})"),
                  "Recording state set to: false");
        EXPECT_EQ(call("append_text_to_focused_element", R"({"text":"drugi"})"),
                  "Text inserted successfully (fallback)");
        EXPECT_EQ(field->value, "Zapis: drugi");
        clock.advance(std::chrono::seconds(30));
    }
}

}  // namespace
}  // namespace velmora::app
