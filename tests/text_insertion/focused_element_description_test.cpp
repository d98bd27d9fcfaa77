/*
 * Pins the report that focused_element_debug_info makes of the element that has the focus: one
 * labelled line per property, in a fixed order, with a fallback where a property cannot be read.
 * The tests give a fake field the focus, call the function and compare the whole report or the
 * lines that matter. A report comes back as a value; with no element to ask, or no apartment to
 * ask from, the answer is an error text instead.
 */
#include "text_insertion/focused_element_description.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeAutomation;
using fakes::make_field;

TEST(FocusedElementDescriptionTest, DescribesAFullyReadableEditField) {
    FakeAutomation automation;
    auto field = make_field("field", "abc");
    field->name = std::string("Nalaz");
    // A Rect holds edges (left, top, right, bottom) while the report shows a size: 195 - (-5)
    // gives w=200 and 50 - 20 gives h=30. The negative left edge keeps its sign.
    field->rect = Rect{-5, 20, 195, 50};
    automation.focus(field);
    automation.set_window_title("Klinički karton");

    EXPECT_EQ(focused_element_debug_info(automation),
              "Element Name: 'Nalaz'\n"
              "Class Name: 'GtkEntry'\n"
              "Control Type: 50004 (Edit)\n"
              "Is Enabled: true\n"
              "Position: x=-5, y=20, w=200, h=30\n"
              "Has Text Pattern: true\n"
              "Has Value Pattern: true\n"
              "Current Value: 'abc'\n"
              "Is Text Input: true\n"
              "Is Editable: true\n"
              "Window Title: 'Klinički karton'\n");
    EXPECT_EQ(automation.calls_outside_apartment(), 0);
}

// No failed read ends the report: each line keeps its place and shows a fallback. No window title
// is set here, and the report then leaves that line out rather than showing it empty.
TEST(FocusedElementDescriptionTest, EveryUnreadableValueHasItsStandIn) {
    FakeAutomation automation;
    const AutomationError denied{"Access denied", 0x80070005};
    auto element = make_field("element");
    element->name = std::unexpected(denied);
    element->class_name = std::unexpected(denied);
    element->control_type = std::unexpected(denied);
    element->enabled = std::unexpected(denied);
    element->rect = std::unexpected(denied);
    element->has_value_pattern = false;
    element->has_text_pattern = false;
    automation.focus(element);

    EXPECT_EQ(focused_element_debug_info(automation),
              "Element Name: 'Unknown'\n"
              "Class Name: 'Unknown'\n"
              "Control Type: 0 (Other)\n"
              "Is Enabled: false\n"
              "Position: Unable to get rectangle\n"
              "Has Text Pattern: false\n"
              "Has Value Pattern: false\n"
              "Current Value: 'No value pattern'\n"
              "Is Text Input: false\n"
              "Is Editable: false\n");
}

TEST(FocusedElementDescriptionTest, UnreadableValueAndTextOnlyFields) {
    FakeAutomation automation;
    auto password = make_field("password");
    // The value pattern is still there and only its read fails, which has its own text in the
    // report; such a field does not count as editable.
    password->value_error = AutomationError{"Access denied", 0x80070005};
    automation.focus(password);
    auto described = focused_element_debug_info(automation);
    ASSERT_TRUE(described);
    EXPECT_NE(described->find("Current Value: 'Unable to get value'\n"), std::string::npos);
    EXPECT_NE(described->find("Is Editable: false\n"), std::string::npos);

    auto text_only = make_field("text-only", "abc");
    // For a document the text pattern alone is enough to count as editable, though there is no
    // value to show.
    text_only->has_value_pattern = false;
    text_only->control_type = kDocumentControlType;
    automation.focus(text_only);
    described = focused_element_debug_info(automation);
    ASSERT_TRUE(described);
    EXPECT_NE(described->find("Control Type: 50030 (Document)\n"), std::string::npos);
    EXPECT_NE(described->find("Current Value: 'No value pattern'\n"), std::string::npos);
    EXPECT_NE(described->find("Is Editable: true\n"), std::string::npos);
    // Describing a field never selects its text.
    EXPECT_FALSE(text_only->selection);
}

TEST(FocusedElementDescriptionTest, FailuresAnswerTheirTexts) {
    logging::LogCapture logs;
    FakeAutomation automation;
    automation.focus_nothing({"No element has the focus", kErrorFail});
    EXPECT_EQ(focused_element_debug_info(automation),
              std::unexpected(
                  std::string("Failed to get debug info: No element has the focus (0x80004005)")));
    EXPECT_TRUE(
        logs.has(spdlog::level::err,
                 "🔍 [DEBUG] ❌ Failed to get debug info: No element has the focus (0x80004005)"));

    // The focus still fails from above, so getting the COM text shows that the apartment is
    // entered before the focus is asked for.
    automation.fail_apartment({"The accessibility bus is not running", kErrorFail});
    EXPECT_EQ(focused_element_debug_info(automation),
              std::unexpected(std::string(
                  "Failed to initialize COM: The accessibility bus is not running (0x80004005)")));
}

}  // namespace
}  // namespace velmora::text_insertion
