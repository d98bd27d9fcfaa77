/*
 * Calls the text insertion commands by name and checks the JSON they answer. The fixture registers
 * them over fake services; its call helper looks a command up, decodes the raw JSON arguments and
 * runs the handler, so a test gets decoding errors and handler results through the same
 * CommandResult.
 */
#include "text_insertion/text_insertion_commands.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"
#include "fakes/fake_shell.h"

namespace velmora::text_insertion {
namespace {

class TextInsertionCommandsTest : public testing::Test {
  protected:
    TextInsertionCommandsTest() {
        register_text_insertion_commands(registry,
                                         make_text_insertion_services(automation, keyboard, clock));
    }

    shell::CommandResult call(std::string_view name, std::string_view arguments) {
        const auto* definition = registry.find(name);
        if (!definition) {
            // ADD_FAILURE marks the test as failed but does not leave the function, so the return
            // after it is what keeps the missing definition from being used.
            ADD_FAILURE() << "not registered: " << name;
            return std::unexpected(std::string("not registered"));
        }
        auto decoded = shell::decode_arguments(*definition, arguments);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        shell::CommandContext context{app, std::move(*decoded), "overlay"};
        return definition->handler(context);
    }

    logging::LogCapture logs;
    fakes::FakeShell app;
    std::shared_ptr<fakes::FakeAutomation> automation = std::make_shared<fakes::FakeAutomation>();
    // Built from *automation, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<fakes::FakeKeyboard> keyboard =
        std::make_shared<fakes::FakeKeyboard>(*automation);
    VirtualClock clock;
    shell::CommandRegistry registry;
};

// Repeating the command is harmless to the caller: each of the three calls is logged and answers
// the same text, but just one start is logged.
TEST_F(TextInsertionCommandsTest, StartAnswersTheSameTextEveryTimeAndStartsOnce) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("start_uia_monitoring", "{}"), json::Json("UIA monitoring started"));
    }
    int called = 0;
    int started = 0;
    for (const auto& line : logs.lines()) {
        called += line.message == "🔍 [UIA] Start UIA monitoring command called";
        started += line.message == "🔍 [UIA] ✅ UIA monitoring started successfully";
    }
    EXPECT_EQ(called, 3);
    EXPECT_EQ(started, 1);
}

TEST_F(TextInsertionCommandsTest, AppendAndDescribeAnswerJsonStrings) {
    auto field = fakes::make_field("field", "abc");
    automation->focus(field);
    EXPECT_EQ(call("append_text_to_focused_element", R"({"text":"Klinički nalaz: šđčćž"})"),
              json::Json("Text inserted successfully (fallback)"));
    EXPECT_EQ(field->value, "abc Klinički nalaz: šđčćž");

    auto described = call("get_focused_element_debug_info", "{}");
    ASSERT_TRUE(described);
    EXPECT_TRUE(described->is_string());

    // A missing key is an error that names the command and the key, not an insertion of an empty
    // text.
    EXPECT_EQ(call("append_text_to_focused_element", "{}"),
              std::unexpected(
                  std::string("command append_text_to_focused_element missing required key text")));
}

}  // namespace
}  // namespace velmora::text_insertion
