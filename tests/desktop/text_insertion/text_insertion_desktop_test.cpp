// Text insertion into another process's GTK fields over the real accessibility bus.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "desktop/support/eventually.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/focused_element_description.h"
#include "text_insertion/text_insertion.h"

// libatspi keeps a few strings of events it handles while a call waits for its reply; they are
// its own, not ours. Full unwinding lets the leak checker see through GLib to libatspi.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
// The sanitizer runtime finds both hooks by name, so their names and C linkage have to stay as
// they are.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libatspi.so\n";
}

namespace velmora::text_insertion {
namespace {

using testing::eventually;
using testing::TargetApp;

// A real field with some of its patterns hidden, to drive a given strategy.
class WithoutPatterns final : public Element {
  public:
    // Shares ownership of the real field, so it lives at least as long as this wrapper.
    WithoutPatterns(std::shared_ptr<Element> inner, bool hide_value, bool hide_text)
        : inner_(std::move(inner)), hide_value_(hide_value), hide_text_(hide_text) {}

    std::string identity() const override { return inner_->identity(); }
    bool is_stale() const override { return inner_->is_stale(); }
    bool is_alive() override { return inner_->is_alive(); }
    AutomationResult<int> control_type() override { return inner_->control_type(); }
    AutomationResult<std::string> name() override { return inner_->name(); }
    AutomationResult<std::string> class_name() override { return inner_->class_name(); }
    AutomationResult<bool> is_enabled() override { return inner_->is_enabled(); }
    AutomationResult<bool> is_editable() override { return inner_->is_editable(); }
    AutomationResult<Rect> bounding_rectangle() override { return inner_->bounding_rectangle(); }
    AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() override {
        // A hidden pattern is reported as an error with kErrorNoInterface and the real field is
        // not asked; apart from the two patterns, calls are forwarded unchanged.
        if (hide_value_) {
            return std::unexpected(AutomationError{"hidden", kErrorNoInterface});
        }
        return inner_->value_pattern();
    }
    AutomationResult<std::unique_ptr<TextPattern>> text_pattern() override {
        if (hide_text_) {
            return std::unexpected(AutomationError{"hidden", kErrorNoInterface});
        }
        return inner_->text_pattern();
    }
    AutomationResult<void> set_focus() override { return inner_->set_focus(); }
    AutomationResult<bool> has_focus() override { return inner_->has_focus(); }
    AutomationResult<bool> is_multi_line() override { return inner_->is_multi_line(); }
    AutomationResult<std::string> application() override { return inner_->application(); }
    AutomationResult<std::string> window_identity() override { return inner_->window_identity(); }

  private:
    std::shared_ptr<Element> inner_;
    bool hide_value_;
    bool hide_text_;
};

// The tests drive the target program through `app` and read the outcome back from it with
// fields(), so an insertion is judged by what the other process holds and not only by the answer
// it gave.
class TextInsertionDesktopTest : public ::testing::Test, protected InsertionHarness {
  protected:
    // A fatal failure here keeps the test body from running against a bridge that sends no events
    // yet.
    void SetUp() override { ASSERT_TRUE(settle(app)); }

    // A program's accessibility bridge drops the events it sends before it has learnt who
    // listens; move its focus until one of them arrives, leaving the one-line field focused.
    bool settle(TargetApp& target) {
        // Focusing the notes first makes the step to the entry a real change of focus even when
        // the entry had it already. Each attempt waits up to 200 ms, so 50 of them give up after
        // about 10 s.
        for (int attempt = 0; attempt < 50; ++attempt) {
            target.focus("notes");
            target.focus("entry");
            if (eventually([&] { return focused_field_is("Entry field"); },
                           std::chrono::milliseconds(200))) {
                return true;
            }
        }
        return false;
    }

    // Asks the backend for the focus at this moment, unlike stored_field_is(), which looks at what
    // the store holds. No focused element, or a name that cannot be read, counts as no match.
    bool focused_field_is(const std::string& name) {
        auto focused = backend.automation->focused_element();
        return focused && (*focused)->name().value_or("") == name;
    }

    TargetApp app;
};

// Covers the stored route: the monitor puts the focused field into the store and append() uses it,
// which shows in the answer having no "(fallback)". Earlier text and note are joined by one space.
TEST_F(TextInsertionDesktopTest, ValuePathAppendsToTheFieldTheMonitorFoundLast) {
    FocusMonitor monitor(backend.automation, store, real_clock());
    monitor.start();
    app.set("entry", "Pacijent");
    app.focus("entry");
    ASSERT_TRUE(eventually([&] { return stored_field_is("Entry field"); }));

    EXPECT_EQ(append("Klinički nalaz: šđčćž"), "Text inserted successfully");
    EXPECT_EQ(app.fields().entry, "Pacijent Klinički nalaz: šđčćž");

    // A second field of the same window takes over once it has the focus.
    app.set("notes", "Anamneza:");
    app.focus("notes");
    ASSERT_TRUE(eventually([&] { return stored_field_is("Notes field"); }));

    EXPECT_EQ(append("bol u grudima\nšđčćž ŠĐČĆŽ"), "Text inserted successfully");
    const auto fields = app.fields();
    EXPECT_EQ(fields.notes, "Anamneza: bol u grudima\nšđčćž ŠĐČĆŽ");
    // Read again after the second note, to show that it went to the notes alone.
    EXPECT_EQ(fields.entry, "Pacijent Klinički nalaz: šđčćž");
}

// One round of the typing test: `field` is the key the target program knows the field by,
// `field_name` the name it has on the accessibility bus.
struct TypingCase {
    const char* label;
    std::string field;
    std::string field_name;
    // Without the text pattern nothing shows where keys land: nothing is typed.
    bool hide_text;
    std::string text;
    std::string expected;
};

// Calls append_text_to_element() directly with the value pattern hidden in each case, so the text
// cannot be set through it. No monitor or stored field takes part.
TEST_F(TextInsertionDesktopTest, TypingStrategiesTypeEveryCharacter) {
    const std::vector<TypingCase> cases = {
        {"text pattern, one-line field", "entry", "Entry field", false, "Klinički nalaz: šđčćž",
         "Pacijent Klinički nalaz: šđčćž"},
        {"text pattern, multi-line field", "notes", "Notes field", false,
         "Predlog terapije:\nmirovanje, đumbir", "Pacijent Predlog terapije:\nmirovanje, đumbir"},
        {"no text pattern, one-line field", "entry", "Entry field", true, "Čćšđž 2 dana.",
         "Pacijent"},
        {"no text pattern, multi-line field", "notes", "Notes field", true, "prva\ndruga šđčćž",
         "Pacijent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share the two fields, so both are reset each round; otherwise the third case
        // would find the first one's text where it expects plain "Pacijent".
        app.set("entry", "Pacijent");
        app.set("notes", "Pacijent");
        app.focus(c.field);
        // The focus moves in another process, and the element fetched next has to be this case's
        // field.
        ASSERT_TRUE(eventually([&] { return focused_field_is(c.field_name); }));
        auto focused = backend.automation->focused_element();
        ASSERT_TRUE(focused);
        WithoutPatterns element(*focused, /*hide_value=*/true, c.hide_text);

        // A default std::expected holds success, so the result of run_in_apartment() is asserted
        // separately: a lambda that never ran would otherwise look like a successful append.
        std::expected<void, std::string> appended;
        ASSERT_TRUE(backend.automation->run_in_apartment([&] {
            appended = append_text_to_element(*backend.automation, element, c.text,
                                              *backend.keyboard, real_clock());
        }));
        // A refusal has to be an error with this reason, and the field is still read below to show
        // it kept "Pacijent".
        if (c.hide_text) {
            ASSERT_FALSE(appended);
            EXPECT_TRUE(appended.error().starts_with("The field does not show its text"))
                << appended.error();
        } else {
            ASSERT_TRUE(appended) << appended.error();
        }

        // Typed keys reach the other process in their own time, so its field is polled; `landed`
        // keeps the last text read for the failure message.
        std::string landed;
        EXPECT_TRUE(eventually([&] {
            const auto fields = app.fields();
            landed = c.field == "entry" ? fields.entry : fields.notes;
            return landed == c.expected;
        })) << landed;
    }
}

TEST_F(TextInsertionDesktopTest, DescribesTheFocusedField) {
    app.set("entry", "abc");
    app.focus("entry");
    ASSERT_TRUE(eventually([&] { return focused_field_is("Entry field"); }));

    // The description is searched line by line rather than compared whole, so further lines in it
    // do not matter.
    auto described = focused_element_debug_info(*backend.automation);

    ASSERT_TRUE(described) << described.error();
    EXPECT_NE(described->find("Element Name: 'Entry field'\n"), std::string::npos) << *described;
    EXPECT_NE(described->find("Control Type: 50004 (Edit)\n"), std::string::npos);
    EXPECT_NE(described->find("Is Enabled: true\n"), std::string::npos);
    EXPECT_NE(described->find("Current Value: 'abc'\n"), std::string::npos);
    EXPECT_NE(described->find("Is Editable: true\n"), std::string::npos);
    EXPECT_NE(described->find("Window Title: 'Velmora target'\n"), std::string::npos);
}

// No monitor is started, so nothing has been stored and the answer carries "(fallback)". The field
// is empty, so the note lands without the leading space that follows earlier text.
TEST_F(TextInsertionDesktopTest, WithoutAStoredFieldTheFocusedOneIsUsed) {
    app.set("notes", "");
    app.focus("notes");
    ASSERT_TRUE(eventually([&] { return focused_field_is("Notes field"); }));

    EXPECT_EQ(append("šđčćž"), "Text inserted successfully (fallback)");
    EXPECT_EQ(app.fields().notes, "šđčćž");
}

TEST_F(TextInsertionDesktopTest, FieldOfAClosedWindowIsNotUsed) {
    app.focus("entry");
    ASSERT_TRUE(eventually([&] { return focused_field_is("Entry field"); }));
    // Taken before the second program starts: both have a field named "Entry field", and only the
    // identity tells them apart.
    const auto first_entry = (*backend.automation->focused_element())->identity();
    {
        // Lives only in this block, so its program is gone by the check after it.
        TargetApp closing;
        ASSERT_TRUE(settle(closing));
        // The closing program's own field, not the other program's one of the same name.
        ASSERT_TRUE(eventually([&] {
            auto focused = backend.automation->focused_element();
            if (!focused || (*focused)->identity() == first_entry ||
                (*focused)->name().value_or("") != "Entry field") {
                // Keeps polling while nothing is focused, the first program's field is reported,
                // or another field has the focus.
                return false;
            }
            (void)store->with([&](std::shared_ptr<Element>& held) { held = *focused; });
            return true;
        }));
        // Shows the field was alive beforehand, so the opposite result below comes from the
        // program's end.
        ASSERT_TRUE(stored()->is_alive());
    }
    // The store still holds the element after its program has gone; is_alive() is what tells that
    // it can no longer be used.
    EXPECT_FALSE(stored()->is_alive());

    app.set("entry", "abc");
    app.focus("entry");
    ASSERT_TRUE(eventually([&] { return focused_field_is("Entry field"); }));
    // The dead field is passed over for the focused one, and "abc" becomes "abc def".
    EXPECT_EQ(append("def"), "Text inserted successfully (fallback)");
    EXPECT_EQ(app.fields().entry, "abc def");
}

}  // namespace
}  // namespace velmora::text_insertion
