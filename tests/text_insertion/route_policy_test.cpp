// Which route a program's fields get, over a run, in virtual time: a program whose change calls
// answer and change nothing is found out once, after the change's bound, and typed into at once
// from then on.
#include "text_insertion/route_policy.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"
#include "text_insertion/field_read_back.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeElementState;
using std::chrono::milliseconds;

std::string said(const std::expected<std::string, std::string>& answer) {
    return answer ? *answer : "error: " + answer.error();
}

std::shared_ptr<FakeElementState> field_of(std::string program, std::string id, std::string value,
                                           bool drops_changes) {
    auto field = fakes::make_field(std::move(id), std::move(value));
    field->application = std::move(program);
    field->ignores_changes = drops_changes;
    return field;
}

class RoutePolicyTest : public testing::Test {
  protected:
    // Inserts into `field`, focused; answers what the page is told and how long it took.
    std::pair<std::string, milliseconds> insert(const std::shared_ptr<FakeElementState>& field,
                                                std::string_view text) {
        automation.focus(field);
        const auto started = clock.now();
        auto answer =
            append_text_to_focused_element(InsertionDeps{automation, keyboard, store, clock}, text);
        return {said(answer), std::chrono::duration_cast<milliseconds>(clock.now() - started)};
    }
    int lines_with(std::string_view text) {
        int count = 0;
        for (const auto& line : logs.lines()) {
            count += line.message.find(text) != std::string::npos;
        }
        return count;
    }

    logging::LogCapture logs;
    fakes::FakeAutomation automation;
    fakes::FakeKeyboard keyboard{automation};
    FocusedElementStore store;
    VirtualClock clock;
};

TEST_F(RoutePolicyTest, AProgramWhoseChangesDoNothingIsTypedIntoAtOnceFromItsSecondNote) {
    const std::string note = "Glavobolja dva dana, bez mučnine.";
    auto input = field_of("Firefox (pid 7)", "input", "Pacijent", true);
    auto textarea = field_of("Firefox (pid 7)", "textarea", "Anamneza:", true);
    auto gtk = field_of("Editor (pid 9)", "gtk", "Nalaz:", false);

    // First note into the program: the change answers, the field stays as it was until the
    // change's bound, then the note is typed.
    const auto [first, first_took] = insert(input, note);
    EXPECT_EQ(first, "Text inserted successfully (fallback)");
    EXPECT_EQ(input->value, "Pacijent " + note);
    EXPECT_EQ(input->insertions, 1);
    EXPECT_GE(first_took, confirmation_bound(" " + note));
    EXPECT_EQ(lines_with("Firefox (pid 7): its change calls do nothing; its next notes are typed"),
              1);

    // Its next note, in another of its fields: keys at once, no change call, no wait for one.
    const auto [second, second_took] = insert(textarea, note);
    EXPECT_EQ(second, "Text inserted successfully (fallback)");
    EXPECT_EQ(textarea->value, "Anamneza: " + note);
    EXPECT_EQ(textarea->insertions, 0);
    EXPECT_LT(second_took, confirmation_bound(" " + note) / 2);
    EXPECT_EQ(lines_with("Firefox (pid 7): its change calls do nothing, so the note goes "
                         "straight to keys"),
              1);

    // Another program's field still gets the change, and no key.
    const auto keys_before = keyboard.events().size();
    const auto [third, third_took] = insert(gtk, note);
    EXPECT_EQ(third, "Text inserted successfully (fallback)");
    EXPECT_EQ(gtk->value, "Nalaz: " + note);
    EXPECT_EQ(gtk->insertions, 1);
    EXPECT_EQ(keyboard.events().size(), keys_before);
}

// A change that answered while the user typed into the field: the field is not as it was, so
// whether the change did anything cannot be told. Nothing is typed (the note could land twice)
// and the program is not taken for one whose changes do nothing.
TEST_F(RoutePolicyTest, AFieldChangedMeanwhileIsNoProofThatNothingArrived) {
    auto input = field_of("Firefox (pid 7)", "input", "Pacijent", true);
    input->during_set = [](FakeElementState& field, const std::string&) { field.value += "x"; };

    const auto [answer, took] = insert(input, "Glavobolja");

    EXPECT_TRUE(answer.starts_with("error: Failed to append text: Value change not confirmed"))
        << answer;
    EXPECT_EQ(input->value, "Pacijentx");
    EXPECT_TRUE(keyboard.events().empty());
    EXPECT_EQ(store.routes.route_for("Firefox (pid 7)"), Route::ChangeFirst);
}

}  // namespace
}  // namespace velmora::text_insertion
