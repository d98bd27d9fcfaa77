/*
 * Runs append_text_to_focused_element on fake fields, with a fake keyboard and a virtual clock,
 * and checks the answer together with what the field holds afterwards. Many tests are tables: a
 * row alters a fresh field, has it stored and focused, appends a note and compares value, keys and
 * answer. A note goes in through the field's value pattern or, where that does not work, as keys
 * once the caret shows at the end. Store, keyboard and clock outlive a row, so some loops advance
 * a minute to keep one row's failure from holding back the next.
 */
#include "text_insertion/text_insertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stop_token>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"
#include "text_insertion/field_read_back.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeAutomation;
using fakes::FakeElementState;
using fakes::FakeKeyboard;
using fakes::make_field;
using std::chrono::milliseconds;

// An answer as the page would see it, so a mismatch shows its text.
std::string said(const std::expected<std::string, std::string>& answer) {
    // The prefix keeps an error from comparing equal to a success that happens to have the same
    // words.
    return answer ? *answer : "error: " + answer.error();
}

// googletest builds a new fixture for each TEST_F but not for each row of a table, so keyboard
// settings, logs and the store's memory of earlier insertions carry over between rows. The
// keyboard is built from automation and has to be declared after it.
class TextInsertionTest : public testing::Test {
  protected:
    std::expected<std::string, std::string> append(std::string_view text) {
        return append_text_to_focused_element(InsertionDeps{automation, keyboard, store, clock},
                                              text);
    }
    // Puts `state` into the store and leaves the focus where it was. Tests can therefore store one
    // field while another has the focus, which is how they tell the stored field's path from the
    // fallback to the focused one.
    void store_element(const std::shared_ptr<FakeElementState>& state) {
        // The stored reference is taken the way the monitor takes it: from the focus.
        auto previous = automation.focused();
        automation.focus(state);
        (void)automation.run_in_apartment([&] {
            // The result is dereferenced unchecked, so `state` must be something the automation
            // can answer as the focused element. The call belongs inside run_in_apartment, as some
            // tests count the calls made outside it.
            auto element = *automation.focused_element();
            (void)store.with([&](std::shared_ptr<Element>& held) { held = element; });
        });
        automation.focus(previous);
    }

    logging::LogCapture logs;
    FakeAutomation automation;
    FakeKeyboard keyboard{automation};
    FocusedElementStore store;
    VirtualClock clock;
};

// One row of the strategy table. `insertions` counts attempts to insert at the end, refused ones
// included, while `values_set` counts changes the field took: a refused insertion is 1 and 0, a
// whole value written is 0 and 1, a plain insertion 1 and 1. `typed` is true when any key went
// out.
struct StrategyCase {
    const char* label;
    std::string value;
    std::string text;
    std::function<void(FakeElementState&)> setup;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
    bool typed;
    int insertions;
    int values_set;
    int focus_calls;
};

// The value path puts one blank between the old text and the note and none into an empty field:
// "abc" and "def" give "abc def", "" and "def" give "def". An empty note still adds the blank to a
// field with text, giving "abc ".
TEST_F(TextInsertionTest, StrategiesAppendTheTextAfterOneBlank) {
    const AutomationError denied{"Access denied", 0x80070005};
    // Such a field cannot take text at its end, so the old value and the note are written back
    // together as one value: no insertion is counted, one value set is.
    const auto whole_values_only = [](FakeElementState& f) { f.offers_insertion = false; };
    const std::vector<StrategyCase> cases = {
        {"inserted at the end", "abc", "def", [](FakeElementState&) {},
         "Text inserted successfully", "abc def", false, 1, 1, 0},
        {"inserted, empty field", "", "def", [](FakeElementState&) {}, "Text inserted successfully",
         "def", false, 1, 1, 0},
        {"inserted, empty text", "abc", "", [](FakeElementState&) {}, "Text inserted successfully",
         "abc ", false, 1, 1, 0},
        {"inserted, both empty", "", "", [](FakeElementState&) {}, "Text inserted successfully", "",
         false, 1, 1, 0},
        {"whole values only", "abc", "def", whole_values_only, "Text inserted successfully",
         "abc def", false, 0, 1, 0},
        {"whole values only, empty field", "", "def", whole_values_only,
         "Text inserted successfully", "def", false, 0, 1, 0},
        {"value unreadable: typed", "abc", "def",
         [&](FakeElementState& f) { f.value_error = denied; }, "Text inserted successfully",
         "abc def", true, 0, 0, 0},
        {"insertion refused: typed", "abc", "def",
         [&](FakeElementState& f) { f.set_value_error = denied; }, "Text inserted successfully",
         "abc def", true, 1, 0, 0},
        {"text pattern only: typed", "abc", "def",
         [](FakeElementState& f) { f.has_value_pattern = false; }, "Text inserted successfully",
         "abc def", true, 0, 0, 0},
        {"text pattern only, the field without the focus: focused, then typed", "abc", "def",
         [this](FakeElementState& f) {
             // Setup runs after the field was focused and stored, so this takes the focus away
             // from the stored field. Keys go to whatever has the focus, hence the one focus call
             // expected before typing; rows whose field already has the focus expect none.
             f.has_value_pattern = false;
             automation.focus(make_field("elsewhere"));
         },
         "Text inserted successfully", "abc def", true, 0, 0, 1},
        {"typing an empty text still sends one blank", "abc", "",
         [](FakeElementState& f) { f.has_value_pattern = false; }, "Text inserted successfully",
         "abc ", true, 0, 0, 0},
        // Nothing shows where keys would land or what they did: nothing is typed.
        {"no patterns: refused", "abc", "def",
         [](FakeElementState& f) {
             // With both patterns gone there is neither a value to change nor a text to check the
             // keys against, so the row expects a refusal with no insertion, no key and no focus
             // call.
             f.has_value_pattern = false;
             f.has_text_pattern = false;
         },
         std::unexpected(std::string("Failed to append text: The field does not show its text: "
                                     "No such interface supported (0x80004002)")),
         "abc", false, 0, 0, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), c.value);
        // The typing strategies write where the focus is, as on a desktop.
        automation.focus(field);
        store_element(field);
        // Has to come after the focus and the store: a setup that moves the focus would be undone
        // by focusing the field, and the field should be stored while it is still healthy.
        c.setup(*field);
        // The keyboard's events pile up over the whole table, so a row can only tell whether it
        // typed by how much the list grew.
        const auto typed_before = keyboard.events().size();

        EXPECT_EQ(said(append(c.text)), said(c.answer));

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_EQ(keyboard.events().size() > typed_before, c.typed);
        EXPECT_EQ(field->insertions, c.insertions);
        EXPECT_EQ(static_cast<int>(field->values_set.size()), c.values_set);
        EXPECT_EQ(field->focus_calls, c.focus_calls);
        // No strategy selects the field's text: a key would replace it.
        EXPECT_FALSE(field->selection);
    }
    EXPECT_EQ(automation.calls_outside_apartment(), 0);
    // The log also spans the whole table; a refused value call is a warning there, although the
    // row itself ends in success through typing.
    EXPECT_TRUE(logs.has(spdlog::level::warn,
                         "📝 [TEXT] ⚠️ Value Pattern failed: Access denied (0x80070005)"));
}

// One row of the editor table. `setup` gets the editor and its last paragraph separately, since
// the two can tell different caret positions. `answer` is already in the form that said() gives.
struct EditorCase {
    const char* label;
    std::function<void(FakeElementState& editor, FakeElementState& last)> setup;
    std::string answer;
    // The editor's paragraphs after it.
    std::vector<std::string> paragraphs;
};

// A rich-text editor (a section whose paragraphs are embedded objects, the caret told by the
// paragraph that holds it) gets the note at the end of its last paragraph, Enter making the
// paragraphs, and the answer reads it back through them.
TEST_F(TextInsertionTest, AnEditorGetsTheNoteAtTheEndOfItsLastParagraph) {
    // Stands in the editor's own text for one paragraph. It is three bytes long, so the size check
    // at the end of the loop expects 6 bytes for two paragraphs and 12 once the two Enters have
    // made four.
    const std::string object = "\xEF\xBF\xBC";
    // The two line breaks are two Enters, which leave an empty paragraph between the halves. The
    // blank before the first break comes back from the editor as a no-break space, as the expected
    // paragraph shows, and the answer is still a success: the read-back has to accept it as the
    // blank that was typed.
    const std::string note = "Anamneza: Bol. \n\nNalaz: Uredan.";
    const std::vector<std::string> with_note = {"Zapis:", "Pregled: Anamneza: Bol.\xC2\xA0", "",
                                                "Nalaz: Uredan."};
    const std::vector<EditorCase> cases = {
        {"the caret already at the end", [](FakeElementState&, FakeElementState&) {},
         "Text inserted successfully", with_note},
        {"the caret inside the last paragraph, the editor's own at its first object",
         [](FakeElementState& editor, FakeElementState& last) {
             // The editor reports its start while the paragraph reports the middle of "Pregled:".
             // Both have to be resolved to the end of the last paragraph, or the note would split
             // the text already there.
             editor.caret = 0;
             last.caret = 3;
         },
         "Text inserted successfully", with_note},
        {"the caret never shown at the end: nothing typed",
         [](FakeElementState&, FakeElementState& last) {
             last.caret = 3;
             // With -1 the field never shows the caret that was asked for, however often it is
             // read.
             last.caret_shows_after_reads = -1;
         },
         "error: Failed to append text: The field did not show its caret at its end",
         {"Zapis:", "Pregled:"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto editor = make_field("editor-" + std::to_string(index++), object + object);
        editor->class_name = std::string("section");
        editor->control_type = 50025;
        // Without a value pattern the note has to be typed, and being multi-line is what turns its
        // breaks into Enter.
        editor->has_value_pattern = false;
        editor->multi_line = true;
        for (const auto* text : {"Zapis:", "Pregled:"}) {
            editor->objects.push_back(make_field(editor->id + " paragraph", text));
            editor->objects.back()->class_name = std::string("paragraph");
        }
        c.setup(*editor, *editor->objects.back());
        automation.focus(editor);
        store_element(editor);

        EXPECT_EQ(said(append(note)), c.answer);

        std::vector<std::string> paragraphs;
        for (const auto& paragraph : editor->objects) {
            paragraphs.push_back(paragraph->value);
        }
        EXPECT_EQ(paragraphs, c.paragraphs);
        // The editor's own text only ever holds its paragraphs.
        EXPECT_EQ(editor->value.size(), object.size() * editor->objects.size());
    }
}

// Pins the exact keys: blanks are presses of the Space key, all else is typed as characters,
// including ž. The note has 22 characters and the separating blank makes 23; four of them are
// blanks with a press and a release each, which gives the 27 events listed.
TEST_F(TextInsertionTest, TypingSendsEveryCharacterOfASerbianSentence) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    automation.focus(field);
    store_element(field);

    ASSERT_EQ(append("Pacijent žali: 2 dana."), "Text inserted successfully");

    // The caret is at the end already: no key moves it.
    const std::vector<std::string> expected = {
        "press Space", "release Space", "type P",      "type a",        "type c",
        "type i",      "type j",        "type e",      "type n",        "type t",
        "press Space", "release Space", "type ž",      "type a",        "type l",
        "type i",      "type :",        "press Space", "release Space", "type 2",
        "press Space", "release Space", "type d",      "type a",        "type n",
        "type a",      "type ."};
    EXPECT_EQ(keyboard.events(), expected);
    EXPECT_EQ(field->value, "abc Pacijent žali: 2 dana.");
    // The caret goes on showing at the end for a while before the first key.
    std::vector<milliseconds> sleeps(8, milliseconds(20));
    // The typing itself follows the eight pauses of the caret check: one of 10 ms, then 22 of 20
    // ms, one fewer than the 23 characters sent. In all the insertion sleeps 160 + 10 + 440 = 610
    // ms of virtual time.
    sleeps.push_back(milliseconds(10));
    sleeps.insert(sleeps.end(), 22, milliseconds(20));
    EXPECT_EQ(clock.sleeps(), sleeps);
    // Clinical text never reaches the log.
    EXPECT_FALSE(logs.contains("Pacijent"));
}

// Used for both the typing and the value path. `multi_line` is a result and not a plain bool so
// that a row can make the question itself fail.
struct LineBreakCase {
    const char* label;
    AutomationResult<bool> multi_line;
    std::string text;
    std::string expected_value;
};

// In a field of one line a run of breaks in any mix becomes one blank, while tabs become a blank
// each: "a\tb\t\tc" ends as "a b  c". In a multi-line field CR LF, a lone CR and a lone LF are one
// Enter each. The expected values begin with the separating blank although the field is empty:
// typing sends it regardless, where the value path leaves it out.
TEST_F(TextInsertionTest, LineBreaksAreEnterOnlyInAFieldThatTakesThemAndTabIsNeverPressed) {
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<LineBreakCase> cases = {
        {"one line: a run of LFs is one blank", false, "a\n\nb", " a b"},
        {"one line: CR LF is one blank", false, "a\r\nb", " a b"},
        {"one line: any mix of breaks is one blank", false, "a\r\r\n\n\rb\nc", " a b c"},
        {"one line: a tab is a blank", false, "a\tb\t\tc", " a b  c"},
        {"one line: leading and trailing breaks", false, "\r\nab\n\n", "  ab "},
        {"unknown: treated as one line", std::unexpected(denied), "a\nb", " a b"},
        {"multi-line: Enter per break", true, "a\n\nb\rc", " a\n\nb\nc"},
        {"multi-line: CR LF is one Enter", true, "a\r\nb\r\n\r\nc", " a\nb\n\nc"},
        {"multi-line: a tab is a blank", true, "a\tb", " a b"},
        {"multi-line: leading and trailing breaks", true, "\nab\r\n", " \nab\n"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // With the caret at the end, and with the caret put there first.
        for (const bool caret_at_end : {true, false}) {
            SCOPED_TRACE(std::string(c.label) +
                         (caret_at_end ? ", caret at end" : ", caret moved"));
            auto field = make_field("field-" + std::to_string(index++), "");
            field->has_value_pattern = false;
            // One character with the caret before it forces the caret to be moved. Were it left
            // there, the note would land in front of the x; the expected value has it behind.
            if (!caret_at_end) {
                field->value = "x";
                field->caret = 0;
            }
            field->multi_line = c.multi_line;
            automation.focus(field);
            store_element(field);
            const auto typed_before = keyboard.events().size();

            ASSERT_EQ(append(c.text), "Text inserted successfully");

            EXPECT_EQ(field->value, (caret_at_end ? "" : "x") + c.expected_value);
            const auto events = keyboard.events();
            for (auto e = events.begin() + typed_before; e != events.end(); ++e) {
                EXPECT_NE(*e, "press Tab");
                // Breaks and tabs are keys or blanks, never typed as characters.
                EXPECT_EQ(e->find_first_of("\r\n\t"), std::string::npos) << *e;
                // A field that cannot say whether it takes several lines counts as one line,
                // because Enter might submit a form there instead of breaking the line.
                if (!c.multi_line.value_or(false)) {
                    EXPECT_NE(*e, "press Enter");
                }
            }
        }
    }
}

// The value path treats breaks as typing does for a field of one line: "a\r\n\nb\tc\rd" goes in as
// "a b c d". A multi-line field differs: the note is written unchanged, with its CR LF and its
// tab, since no key is involved that could mean something else.
TEST_F(TextInsertionTest, ValuePathGivesAFieldOfOneLineTheNoteAsOneLine) {
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<LineBreakCase> cases = {
        {"one line: breaks and tabs become blanks", false, "a\r\n\nb\tc\rd", "x a b c d"},
        {"unknown: treated as one line", std::unexpected(denied), "a\nb", "x a b"},
        {"multi-line: the note as it is", true, "a\r\nb\n\nc\td", "x a\r\nb\n\nc\td"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("value-field-" + std::to_string(index++), "x");
        field->multi_line = c.multi_line;
        automation.focus(field);
        store_element(field);

        ASSERT_EQ(append(c.text), "Text inserted successfully");

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_TRUE(keyboard.events().empty());
    }
}

// Three ways lead to typing: no value pattern, the same with the caret still to be moved, and a
// refused value change. In each the unreachable keyboard has to be found out before the first key,
// so that the answer gives the reason and the field keeps "abc".
TEST_F(TextInsertionTest, KeysThatReachNothingFailTheInsertionWithoutTyping) {
    keyboard.reach_nothing("the focused program is not an X11 client");
    struct Case {
        const char* label;
        std::function<void(FakeElementState&)> setup;
    };
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<Case> cases = {
        {"text pattern", [](FakeElementState& f) { f.has_value_pattern = false; }},
        {"text pattern, caret to be moved",
         [](FakeElementState& f) {
             f.has_value_pattern = false;
             f.caret = 0;
         }},
        {"value set refused, then typing",
         [&](FakeElementState& f) { f.set_value_error = denied; }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        c.setup(*field);
        automation.focus(field);
        store_element(field);

        auto answer = append("def");

        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  "Failed to append text: Keys cannot reach the focused program: the focused "
                  "program is not an X11 client");
        EXPECT_EQ(field->value, "abc");
    }
    EXPECT_TRUE(keyboard.events().empty());

    // The value path needs no keys.
    auto field = make_field("value-field", "abc");
    // Only stored, not focused: the focus stays with the last row's field. A value change needs
    // neither the focus nor a reachable keyboard, so the insertion works all the same.
    store_element(field);
    EXPECT_EQ(append("def"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc def");
}

// A refused character stops the typing at once instead of being skipped, since a note with a
// letter missing would look complete. "Pacijent " is 9 characters, so ž is the tenth of 13; the
// separating blank that went out first is not counted in either number.
TEST_F(TextInsertionTest, CharacterTheDesktopCannotProduceFailsTheInsertion) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    keyboard.refuse(U'ž');
    automation.focus(field);
    store_element(field);

    auto answer = append("Pacijent žali");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to append text: Typing stopped after 9 of the note's 13 characters into "
              "'Field': Failed to type character 10/13: No key produces ž");
    EXPECT_TRUE(logs.contains("Failed to type character 10/13"));
}

TEST_F(TextInsertionTest, RetryAfterTypingStoppedPartwayTypesNothingMore) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    keyboard.refuse(U'ž');
    automation.focus(field);
    store_element(field);
    ASSERT_FALSE(append("Pacijent žali"));
    // Snapshots of the broken state. The retry's text is different from the first and holds no
    // refused character, so if these stay the same it is the earlier stop that held it back, not
    // the text or the keyboard.
    const auto typed_first = keyboard.events().size();
    const auto half_typed = field->value;

    // The page's immediate retry with the plain transcript: nothing is typed after the
    // broken note, so the page copies the note to the clipboard instead.
    auto retry = append("Pacijent se zali");

    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error(), "Failed to append text: Earlier insertion stopped partway");
    EXPECT_EQ(keyboard.events().size(), typed_first);
    EXPECT_EQ(field->value, half_typed);

    // A later dictation is not held back by it.
    clock.sleep_for(std::chrono::seconds(11));
    // Eleven seconds of virtual time are past the hold. The new note is added behind the broken
    // one with its own separating blank; nothing tries to repair or remove the half that was
    // typed.
    EXPECT_EQ(append("Novi nalaz"), "Text inserted successfully");
    EXPECT_EQ(field->value, half_typed + " Novi nalaz");
}

// The answer's "(fallback)" tells that the note went to the field focused at the moment of the
// call. That is logged as an error even though the insertion succeeds, because normally a field
// has been stored.
TEST_F(TextInsertionTest, WithNothingStoredTheEditableFieldFocusedNowIsUsed) {
    auto field = make_field("field", "abc");
    automation.focus(field);
    EXPECT_EQ(append("def"), "Text inserted successfully (fallback)");
    EXPECT_EQ(field->value, "abc def");
    EXPECT_TRUE(
        logs.has(spdlog::level::err, "📝 [TEXT] ❌ No focused text element available in storage"));
    // The fallback is not stored.
    EXPECT_FALSE(*store.with([](std::shared_ptr<Element>& held) { return bool(held); }));
}

// Whatever the cause, the page gets the same answer, and the cause is told in the log alone. The
// first three rows run with nothing stored and differ in what has the focus; the last one also
// goes through the stored field. Their order therefore matters: once a field is stored it stays
// for the rows after it.
TEST_F(TextInsertionTest, WithoutAUsableFieldNoTextIsInserted) {
    struct Case {
        const char* label;
        std::function<void()> setup;
        std::string logged;
    };
    auto button = make_field("button");
    button->control_type = 50000;
    button->editable = false;
    auto read_only = make_field("read-only");
    read_only->read_only = true;
    auto dead = make_field("dead");
    dead->alive = false;
    const std::vector<Case> cases = {
        {"focus on a button", [&] { automation.focus(button); },
         "📝 [TEXT] ❌ No current focused element available: Current focused element is not a text "
         "field"},
        {"read-only field", [&] { automation.focus(read_only); },
         "📝 [TEXT] ❌ No current focused element available: Current focused element is not a text "
         "field"},
        {"nothing focused",
         [&] {
             automation.focus_nothing({"No element has the focus", kErrorFail});
         },
         "📝 [TEXT] ❌ No current focused element available: No element has the focus (0x80004005)"},
        {"stored field closed, focus on a button",
         [&] {
             // The stored field is tried first and found closed; then the focused element is
             // tried, and a button is no text field either. The row looks for the first of these
             // two findings in the log.
             store_element(dead);
             automation.focus(button);
         },
         "📝 [TEXT] ⚠️ Stored element is no longer available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this a line logged by an earlier row could satisfy the check, as the first two
        // rows expect the same text.
        logs.clear();
        c.setup();
        auto answer = append("def");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "No focused text element available");
        EXPECT_TRUE(logs.contains(c.logged));
        EXPECT_TRUE(keyboard.events().empty());
    }
}

TEST_F(TextInsertionTest, ClosedStoredFieldFallsBackToTheFieldFocusedNow) {
    auto closed = make_field("closed", "old");
    auto current = make_field("current", "abc");
    store_element(closed);
    // Closed only after it was stored, so the store still holds a reference and the insertion has
    // to find out for itself that the field behind it is gone.
    closed->alive = false;
    automation.focus(current);

    EXPECT_EQ(append("def"), "Text inserted successfully (fallback)");
    EXPECT_EQ(current->value, "abc def");
    EXPECT_TRUE(keyboard.events().empty());
}

// The user typed in one program's field, then went elsewhere: the note goes to the window the
// user is in now, or nowhere; the field left behind stays as it was.
TEST_F(TextInsertionTest, ANoteNeverGoesToAWindowTheUserLeft) {
    struct Case {
        const char* label;
        // Where the user goes after the entry was stored: the window, and which field claims
        // the focus there ("editor", "entry" or none).
        std::optional<std::string> window;
        std::string focused;
        std::string answer;
        std::string entry_after;
        std::string editor_after;
    };
    // A note needs the active window and the focused field to agree. With the editor's window
    // active and the editor focused, it goes there as a fallback. With the editor's window active
    // but the entry claiming the focus, or with no readable window at all, it goes nowhere. Only
    // while the entry's own window "gtk3" is still the active one does the stored entry get it,
    // giving "Pacijent def".
    const std::vector<Case> cases = {
        {"into another program's editor, which sent no focus event", "editor", "editor",
         "Text inserted successfully (fallback)", "Pacijent", "Karton: def"},
        {"into a program that cannot be read", std::nullopt, "",
         "error: No focused text element available", "Pacijent", "Karton:"},
        {"into a program that cannot be read, the entry still claiming the focus", std::nullopt,
         "entry", "error: No focused text element available", "Pacijent", "Karton:"},
        {"into the editor's window, the entry still claiming the focus", "editor", "entry",
         "error: No focused text element available", "Pacijent", "Karton:"},
        {"nowhere else (this program's own overlay clicked)", "gtk3", "entry",
         "Text inserted successfully", "Pacijent def", "Karton:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        auto entry = make_field("entry", "Pacijent");
        entry->window = "gtk3";
        auto editor = make_field("editor-view", "Karton:");
        editor->window = "editor";
        editor->multi_line = true;
        automation.focus(entry);
        store_element(entry);
        // Comes after the entry was stored, and no store_element follows it: the store goes on
        // naming the field left behind, which is what the insertion has to notice.
        automation.activate_window(c.window, c.focused == "editor"  ? editor
                                             : c.focused == "entry" ? entry
                                                                    : nullptr);

        EXPECT_EQ(said(append("def")), c.answer);

        EXPECT_EQ(entry->value, c.entry_after);
        EXPECT_EQ(editor->value, c.editor_after);
        EXPECT_TRUE(keyboard.events().empty());
        // The last row stays in the entry's window, so it alone must not be held to the warning.
        // An unreadable window compares unequal to "gtk3" and does expect it.
        if (c.window != std::optional<std::string>("gtk3")) {
            EXPECT_TRUE(
                logs.has(spdlog::level::warn,
                         "📝 [TEXT] ⚠️ Stored element's window is no longer the active one"));
        }
    }
}

// Not knowing the window counts as having left it. The entry is both stored and focused here, yet
// it gets nothing, because a note in the wrong program is worse than one that is refused.
TEST_F(TextInsertionTest, AnActiveWindowThatCannotBeToldTakesNoNote) {
    auto entry = make_field("entry", "Pacijent");
    automation.focus(entry);
    store_element(entry);
    automation.fail_window({"The accessibility helper is not running", kErrorFail});

    EXPECT_EQ(said(append("def")), "error: No focused text element available");
    EXPECT_EQ(entry->value, "Pacijent");
}

// The fallback is for a stored field that cannot be used, not for one where an insertion was begun
// and failed. Trying the focused field next could leave parts of the note in two places. The
// refused d is the first character, hence 0 of 3, and "xyz" has to stay untouched.
TEST_F(TextInsertionTest, FailureOnTheStoredFieldIsReportedWithoutTryingTheFocusedOne) {
    auto stored = make_field("stored", "abc");
    stored->has_value_pattern = false;
    keyboard.refuse(U'd');
    auto other = make_field("other", "xyz");
    store_element(stored);
    automation.focus(other);

    auto answer = append("def");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to append text: Typing stopped after 0 of the note's 3 characters into "
              "'Field': Failed to type character 1/3: No key produces d");
    EXPECT_TRUE(other->values_set.empty());
    EXPECT_EQ(other->value, "xyz");
}

TEST_F(TextInsertionTest, PoisonedStoreAndUnreachableServiceAnswerTheirTexts) {
    store.poison();
    EXPECT_EQ(append("def"), std::unexpected(std::string("Failed to access focused element")));
    EXPECT_TRUE(
        logs.has(spdlog::level::err,
                 "📝 [TEXT] ❌ Failed to access focused element storage: poisoned lock: another "
                 "task failed inside"));

    // The store is still poisoned, so the COM text shows that the apartment is entered before the
    // store is looked at. An error without a message is shown as its bare code, without the
    // parentheses that follow a message.
    automation.fail_apartment({"", kErrorFail});
    EXPECT_EQ(append("def"), std::unexpected(std::string("Failed to initialize COM: 0x80004005")));
}

// Appears in the answers below as "Timed out (0x800705B4)". As with a lost helper, it leaves open
// whether the application took the change, which a plain refusal such as "Access denied" does not.
const AutomationError kTimedOut = timed_out_error("Timed out");
// The helper carrying the call ended before it answered.
const AutomationError kLost{"The accessibility helper ended before it answered", kErrorFail, true};

// The application takes the change although the call ran out of its bound.
void lands_late(FakeElementState& field, const std::string& asked) {
    // `asked` is the whole text the field would hold after the change, not just the note: for
    // "abc" and "def" it is "abc def", so assigning it is the change having landed.
    field.value = asked;
}
// The next read runs out of its bound as well.
void next_read_times_out(FakeElementState& field, const std::string&) {
    // Queued for one read; the read after it answers normally again. Two entries in the queue make
    // two reads fail.
    field.value_failures.push_back(kTimedOut);
}
// Every read from now on runs out of its bound.
void stays_unreadable(FakeElementState& field, const std::string&) {
    // Unlike the queued failures this one lasts until a test resets value_error.
    field.value_error = kTimedOut;
}

struct TimeOutCase {
    const char* label;
    std::function<void(FakeElementState&)> setup;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
    bool typed;
};

// After a change with an unknown outcome the field itself decides. If it holds the old text and
// the note, the change landed and nothing more is sent. If it still holds the old text without the
// note, the note is typed. If it cannot be read, or the old text is gone, the answer is an error,
// since typing then might add a second copy or write into something else.
TEST_F(TextInsertionTest, ValueCallWithAnUnknownOutcomeIsReadBackBeforeAnythingIsTyped) {
    // The helper dies with the call: the elements it handed out are gone, the field lives on.
    const auto helper_dies = [this](FakeElementState& f) {
        f.set_value_error = kLost;
        // Wraps whatever hook the field has at this moment, so a row that needs both has to set
        // its own during_set first and call helper_dies last; in the other order its hook would
        // replace this one. `previous` is a copy, because f.during_set is being overwritten by the
        // very lambda that uses it.
        f.during_set = [this, previous = f.during_set](FakeElementState& field,
                                                       const std::string& asked) {
            // Empty when a row uses helper_dies alone; calling an empty std::function would throw.
            if (previous) {
                previous(field, asked);
            }
            // Comes after the row's own hook, so the change lands, or the focus moves, before the
            // references are lost. The read-back then has to get the field anew from the focus.
            automation.lose_elements();
        };
    };
    const std::vector<TimeOutCase> cases = {
        {"set times out, old value still there: typed",
         [](FakeElementState& f) { f.set_value_error = kTimedOut; }, "Text inserted successfully",
         "abc def", true},
        {"set times out but lands: late success",
         [](FakeElementState& f) {
             f.set_value_error = kTimedOut;
             f.during_set = lands_late;
         },
         "Text inserted successfully", "abc def", false},
        {"set times out, lands, the first read-back times out too: late success",
         [](FakeElementState& f) {
             f.set_value_error = kTimedOut;
             f.during_set = [](FakeElementState& field, const std::string& asked) {
                 lands_late(field, asked);
                 next_read_times_out(field, asked);
             };
         },
         "Text inserted successfully", "abc def", false},
        {"set times out, field stays unreadable: error",
         [](FakeElementState& f) {
             f.set_value_error = kTimedOut;
             f.during_set = stays_unreadable;
         },
         std::unexpected(std::string(
             "Failed to append text: Value change could not be confirmed, field unreadable: "
             "Timed out (0x800705B4)")),
         "abc", false},
        {"set times out, the user typed meanwhile: the note typed after the user's keys",
         [](FakeElementState& f) {
             // The field differs from what was read before the change but still begins with "abc"
             // and lacks the note. That counts as not landed, so the note is typed behind the
             // user's words and both are kept.
             f.set_value_error = kTimedOut;
             f.during_set = [](FakeElementState& field, const std::string&) {
                 field.value = "abc typed meanwhile";
             };
         },
         "Text inserted successfully", "abc typed meanwhile def", true},
        {"set times out, its change shows only after a first read of the earlier text: late "
         "success, nothing typed",
         [](FakeElementState& f) {
             f.set_value_error = kTimedOut;
             f.during_set = [](FakeElementState& field, const std::string& asked) {
                 // The first read still shows "abc" and the change appears right after it. Typing
                 // on the strength of that one read would give the note twice, so the earlier text
                 // has to be seen for longer before any key goes out.
                 field.after_read = [asked](FakeElementState& later) { lands_late(later, asked); };
             };
         },
         "Text inserted successfully", "abc def", false},
        {"set times out, the earlier text gone: error",
         [](FakeElementState& f) {
             // Neither the old text nor the note is there, so nothing tells what happened to the
             // change, and the row expects an error and no keys.
             f.set_value_error = kTimedOut;
             f.during_set = [](FakeElementState& field, const std::string&) {
                 field.value = "xyz";
             };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change could not be confirmed, the field no longer "
             "holds its earlier text (3 characters now)")),
         "xyz", false},
        {"helper dies with the call, change landed: read back anew, late success",
         [&](FakeElementState& f) {
             f.during_set = lands_late;
             helper_dies(f);
         },
         "Text inserted successfully", "abc def", false},
        {"helper dies with the call, change not landed: typed once", helper_dies,
         "Text inserted successfully", "abc def", true},
        {"helper dies with the call, focus moved on: error",
         [&](FakeElementState& f) {
             // With the helper's references gone, the field can only be found again through the
             // focus, and that is now on another element. Its "xyz" must not be taken for the
             // field's text.
             f.during_set = [this](FakeElementState&, const std::string&) {
                 automation.focus(make_field("elsewhere", "xyz"));
             };
             helper_dies(f);
         },
         std::unexpected(std::string(
             "Failed to append text: Value change could not be confirmed, field unreadable: The "
             "field no longer has the focus (0x80040201)")),
         "abc", false},
        {"read times out, second read answers: typed",
         [](FakeElementState& f) { f.value_failures = {kTimedOut}; }, "Text inserted successfully",
         "abc def", true},
        {"read times out twice: error",
         [](FakeElementState& f) {
             // Here it is the read before any change that fails. One failure is followed by a
             // second read and then by typing, as the row above shows; a second failure ends the
             // insertion, because typing into a field that does not answer could not be checked.
             f.value_failures = {kTimedOut, kTimedOut};
         },
         std::unexpected(std::string(
             "Failed to append text: Field did not answer in time: Timed out (0x800705B4)")),
         "abc", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        c.setup(*field);
        automation.focus(field);
        store_element(field);
        const auto typed_before = keyboard.events().size();

        EXPECT_EQ(said(append("def")), said(c.answer));

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_EQ(keyboard.events().size() > typed_before, c.typed);
    }
    EXPECT_EQ(automation.calls_outside_apartment(), 0);
}

// One row of a failed first attempt and the page's retry with another text. The expected answer
// and value are those after the retry.
struct RetryCase {
    const char* label;
    // The first attempt's change timed out and the field could not be read back; this is
    // what the field does before the page's retry.
    std::function<void(FakeElementState&)> meanwhile;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
};

// The retry first settles the earlier attempt by reading the field. "abc Summary note" means the
// first note did arrive, so the retry is a success that adds nothing, even though its text is
// different. A plain "abc" means it did not, and the retry goes in. An unreadable field or a lost
// earlier text settles nothing, so the retry is refused.
TEST_F(TextInsertionTest, RetryAfterAnUnknownOutcomeNeverAddsASecondCopy) {
    const std::vector<RetryCase> cases = {
        {"first change arrived late: success, nothing added",
         [](FakeElementState& f) { f.value = "abc Summary note"; }, "Text inserted successfully",
         "abc Summary note"},
        {"first change never arrived: the retry goes in once", [](FakeElementState&) {},
         "Text inserted successfully", "abc plain transcript"},
        {"still unreadable: refused", [](FakeElementState& f) { f.value_error = kTimedOut; },
         std::unexpected(std::string(
             "Failed to append text: Earlier insertion into this field has an unknown outcome")),
         "abc"},
        {"earlier text gone: refused", [](FakeElementState& f) { f.value = "Summary"; },
         std::unexpected(std::string(
             "Failed to append text: Earlier insertion into this field has an unknown outcome")),
         "Summary"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        field->set_value_error = kTimedOut;
        // Makes the change's outcome unknown for good: the set times out and the read-backs after
        // it fail too, which ends the first attempt in an error.
        field->during_set = stays_unreadable;
        automation.focus(field);
        store_element(field);
        ASSERT_FALSE(append("Summary note"));
        // The field is made healthy before `meanwhile` runs, not after it, or the row that keeps
        // the field unreadable would have its error cleared again. Dropping the hook keeps the
        // retry's own change from making the field unreadable once more.
        field->set_value_error.reset();
        field->value_error.reset();
        field->during_set = nullptr;
        c.meanwhile(*field);

        EXPECT_EQ(said(append("plain transcript")), said(c.answer));

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_TRUE(keyboard.events().empty());
    }
}

TEST_F(TextInsertionTest, UnknownOutcomeHoldsBackOnlyTheNextInsertionIntoThatField) {
    auto field = make_field("field", "abc");
    auto other = make_field("other", "xyz");
    // Leaves the field as after a change that timed out, could not be read back and then arrived
    // late. The ASSERT inside returns from the lambda alone, so the test goes on after a failure
    // there. It stores the field each time because the test stores another one in between.
    const auto fail_unknown = [&] {
        field->set_value_error = kTimedOut;
        field->during_set = stays_unreadable;
        store_element(field);
        ASSERT_FALSE(append("Summary note"));
        field->set_value_error.reset();
        field->value_error.reset();
        field->during_set = nullptr;
        field->value = "abc Summary note";
    };

    // The retry went elsewhere: it is not held back, and the field is not settled later.
    fail_unknown();
    // An insertion into another field goes through normally and also ends the wait for the first.
    // When the first field is used again its "abc Summary note" is plain earlier text and the next
    // note is added behind it, where a retry would have been answered with success and dropped.
    store_element(other);
    EXPECT_EQ(append("plain transcript"), "Text inserted successfully");
    EXPECT_EQ(other->value, "xyz plain transcript");
    store_element(field);
    EXPECT_EQ(append("next note"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc Summary note next note");

    // A later dictation into the same field is another note: it goes in.
    field->value = "abc";
    fail_unknown();
    // A minute is beyond the time in which an insertion is taken for the page's retry. Without it
    // this note would be answered as already there, because the field does hold the first one.
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(append("next dictation"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc Summary note next dictation");
}

// One row of the caret table; `setup` gives the position the caret starts from and how the field
// behaves when asked to move it.
struct CaretCase {
    const char* label;
    std::function<void(FakeElementState&)> setup;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
    // Ctrl+End went out: the field refused a caret position.
    bool ctrl_end;
};

// A busy page applies a caret position between its scripts' runs, later than it answers; keys
// sent before then land where the caret was, or replace what was selected.
TEST_F(TextInsertionTest, NoKeyGoesOutBeforeTheFieldShowsItsCaretAtTheEnd) {
    const AutomationError refused{"Not supported", kErrorFail};
    const std::vector<CaretCase> cases = {
        {"caret at the start, shown at once", [](FakeElementState& f) { f.caret = 0; },
         "Text inserted successfully", "abc def", false},
        {"caret at the start, shown late",
         [](FakeElementState& f) {
             f.caret = 0;
             // The field shows its new caret only after five reads, so code that typed right after
             // asking for the position would put the note before "abc".
             f.caret_shows_after_reads = 5;
         },
         "Text inserted successfully", "abc def", false},
        {"whole text selected, the caret shown late",
         [](FakeElementState& f) {
             // The dangerous start: a key sent while the text is still selected replaces all of
             // it, and "abc" would be lost.
             f.selection = true;
             f.caret = 0;
             f.caret_shows_after_reads = 5;
         },
         "Text inserted successfully", "abc def", false},
        {"caret position refused: Ctrl+End",
         [&](FakeElementState& f) {
             // A field that takes no caret position still has a way to its end through the
             // keyboard, and that is the one case where a key moves the caret.
             f.caret = 1;
             f.set_caret_error = refused;
         },
         "Text inserted successfully", "abc def", true},
        {"caret never shown: nothing typed",
         [](FakeElementState& f) {
             f.caret = 0;
             f.caret_shows_after_reads = -1;
         },
         std::unexpected(
             std::string("Failed to append text: The field did not show its caret at its end")),
         "abc", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        field->has_value_pattern = false;
        c.setup(*field);
        automation.focus(field);
        store_element(field);
        const auto typed_before = keyboard.events().size();

        EXPECT_EQ(said(append("def")), said(c.answer));

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_FALSE(field->selection);
        const auto all_events = keyboard.events();
        // Copies this row's events alone out of the keyboard's full list, so that End presses of
        // earlier rows are not counted.
        const std::vector<std::string> events(all_events.begin() + typed_before, all_events.end());
        EXPECT_EQ(std::ranges::count(events, "press End") == 1, c.ctrl_end);
        if (!c.answer) {
            // Not even the separating blank may go out when the caret never showed.
            EXPECT_TRUE(events.empty());
        }
    }
}

// One row of the read-back tables, used by two tests. `expected_value` can differ from what a
// success would leave, as the failing rows pin what the field was left with.
struct ReadBackCase {
    const char* label;
    std::function<void(FakeElementState&)> setup;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
};

// Success is answered only once the field, read back, holds its earlier text and the note.
TEST_F(TextInsertionTest, AFieldThatDoesNotShowTheNoteIsAnHonestFailure) {
    const std::vector<ReadBackCase> cases = {
        {"typed keys never arrive",
         [this](FakeElementState& f) {
             f.has_value_pattern = false;
             // Holds for the keyboard until it is switched off, not just for this row. The message
             // counts 4 characters for "def" because the read-back looks for the note with its
             // separating blank; the messages about stopped typing count the note alone.
             keyboard.lose_keys();
         },
         std::unexpected(std::string(
             "Failed to append text: Typed text not confirmed in 'Field': the field holds its "
             "earlier text and 0 of the note's 4 characters")),
         "abc"},
        // The field as it was: nothing arrived, so the note is typed.
        {"inserted text dropped by the field",
         [this](FakeElementState& f) {
             // Turns the keys on again after the row before. The insertion is answered as a
             // success but the field puts "abc" back each time; since nothing of it is left,
             // typing cannot double the note.
             keyboard.lose_keys(false);
             f.after_change = [](FakeElementState& field) { field.value = "abc"; };
         },
         "Text inserted successfully", "abc def"},
        {"whole value replaced by the field's own text",
         [](FakeElementState& f) {
             // Another program: the last one's changes were found to do nothing.
             f.application = std::string("Other (pid 2)");
             f.offers_insertion = false;
             // The field now holds just the note's word, with "abc" gone. Typing the note would
             // not bring the old text back, so this is an error and not a reason to try keys.
             f.after_change = [](FakeElementState& field) { field.value = "def"; };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change not confirmed: the field no longer holds its "
             "earlier text (3 characters now)")),
         "def"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        c.setup(*field);
        automation.focus(field);
        store_element(field);

        EXPECT_EQ(said(append("def")), said(c.answer));
        EXPECT_EQ(field->value, c.expected_value);
        // The next case is another dictation, not the page's retry.
        clock.advance(std::chrono::minutes(1));
    }
}

// A longer note takes an application longer to show, so a fixed bound would either fail long notes
// or keep the user waiting over short ones.
TEST_F(TextInsertionTest, TheReadBackBoundGrowsWithTheNote) {
    EXPECT_LT(confirmation_bound(" short"), confirmation_bound(std::string(1000, 'a')));
    // Keys that never show are waited for that long, and no longer.
    for (const std::string& note : {std::string("def"), std::string(500, 'x')}) {
        SCOPED_TRACE(note.size());
        auto field = make_field("field-" + std::to_string(note.size()), "abc");
        field->has_value_pattern = false;
        automation.focus(field);
        store_element(field);
        keyboard.lose_keys();
        const auto typed_at = clock.now();
        ASSERT_FALSE(append(note));
        const auto waited = clock.now() - typed_at;
        EXPECT_GE(waited, confirmation_bound(" " + note));
        // The time measured includes the typing, so the upper limit allows for it: 502 pauses of
        // 20 ms are 10.04 s, enough for the 500 characters and their blank, and one second covers
        // the caret check. A wait that went on past the bound would exceed this.
        EXPECT_LT(waited, confirmation_bound(" " + note) + std::chrono::milliseconds(20) * 502 +
                              std::chrono::seconds(1));
        clock.advance(std::chrono::minutes(1));
    }
}

// One row of the focus table. `answer` is the bare error text; the test adds the prefix that
// said() puts before it.
struct FocusCase {
    const char* label;
    // What happens after the third typed character.
    std::function<void(FakeElementState& field, FakeElementState& other)> meanwhile;
    std::string answer;
};

TEST_F(TextInsertionTest, TypingStopsWhenTheFieldLosesTheFocus) {
    const std::vector<FocusCase> cases = {
        {"focus moved to another field",
         [this](FakeElementState&, FakeElementState& other) {
             // A shared_ptr without an owner: the hook has only a reference to `other`, and this
             // lets it be focused without taking ownership. The loop's own `other` is what keeps
             // it alive while it has the focus.
             automation.focus(std::shared_ptr<FakeElementState>(std::shared_ptr<void>{}, &other));
         },
         "Failed to append text: Typing stopped after 3 of the note's 12 characters into "
         "'Field': the field lost the focus to 'Other field'; 0 characters went to 'Other "
         "field'"},
        {"the field's program closed",
         [this](FakeElementState& field, FakeElementState& other) {
             // Both happen at once, the field closing and the focus moving on. The answer has to
             // name the closed field as the cause and not the element that got the focus.
             field.alive = false;
             automation.focus(std::shared_ptr<FakeElementState>(std::shared_ptr<void>{}, &other));
         },
         "Failed to append text: Typing stopped after 3 of the note's 12 characters into "
         "'Field': the field is gone"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index), "abc");
        field->has_value_pattern = false;
        auto other = make_field("other-" + std::to_string(index++), "xyz");
        other->name = std::string("Other field");
        automation.focus(field);
        store_element(field);
        // The flag lets the event happen once only, however often the hook is called with a count
        // of three. The field ends as "abc Pac", so the three characters are the note's own and
        // the separating blank is not one of them.
        keyboard.after_each_key([&, moved = false](int typed) mutable {
            if (typed == 3 && !moved) {
                moved = true;
                c.meanwhile(*field, *other);
            }
        });

        EXPECT_EQ(said(append("Pacijent 1 2")), "error: " + c.answer);
        // Not one key more went to the element that took the focus.
        EXPECT_EQ(other->value, "xyz");
        EXPECT_EQ(field->value, "abc Pac");

        // The page's retry types nothing anywhere: the note goes to the clipboard instead.
        store_element(other);
        // The retry is aimed at `other`, not at the field that was broken off, and is refused all
        // the same. An attempt with an unknown outcome is different: it holds back only the field
        // it happened in.
        EXPECT_EQ(append("Pacijent 1 2"),
                  std::unexpected(
                      std::string("Failed to append text: Earlier insertion stopped partway")));
        EXPECT_EQ(other->value, "xyz");
        // The hook refers to this row's fields, so it has to go before they do; otherwise the next
        // row's keys would call it.
        keyboard.after_each_key(nullptr);
        clock.advance(std::chrono::minutes(1));
    }
}

// A modifier the user holds would turn typed letters into others or into shortcuts. Typing
// therefore waits for it to be let go, and releases it itself when that does not happen. The note
// mixes small letters, a full stop and a capital Ž, so a Shift still in force would show.
TEST_F(TextInsertionTest, AHeldModifierDoesNotChangeTheTypedNote) {
    struct Case {
        const char* label;
        // How many times the keyboard is asked before the user lets go; -1 stands for a key that
        // is held throughout.
        int checks_before_release;
        bool released_for_the_user;
    };
    const std::vector<Case> cases = {
        {"let go after a moment", 3, false},
        {"held on: released before typing", -1, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        field->has_value_pattern = false;
        automation.focus(field);
        store_element(field);
        keyboard.hold_shift(c.checks_before_release);
        const auto typed_before = keyboard.events().size();

        EXPECT_EQ(append("grlu. Ždrelo"), "Text inserted successfully");

        EXPECT_EQ(field->value, "abc grlu. Ždrelo");
        const auto all_events = keyboard.events();
        const std::vector<std::string> events(all_events.begin() + typed_before, all_events.end());
        EXPECT_EQ(std::ranges::count(events, "release modifiers") == 1, c.released_for_the_user);
    }
}

// The user types into the field while the note goes in: their keys stay, where a whole value
// written back would drop them, and the note goes in at the end as the field is then.
TEST_F(TextInsertionTest, InsertionAtTheEndKeepsWhatTheUserTypedMeanwhile) {
    auto field = make_field("field", "abc");
    // The user's key lands between the read of the value and the insertion.
    field->before_change = [](FakeElementState& f) { f.value += "x"; };
    // The value was read as "abc" but is "abcx" by the time of the change. Writing back "abc def"
    // would lose the x; inserting at the end gives "abcx def", and the read-back has to accept the
    // extra character as the user's own.
    automation.focus(field);
    store_element(field);

    EXPECT_EQ(append("def"), "Text inserted successfully");

    EXPECT_EQ(field->value, "abcx def");
    EXPECT_TRUE(keyboard.events().empty());
}

// The caret that never shows would otherwise be waited for until its bound. With the stop
// requested before the call, the insertion has to give up without typing: ending a wait early must
// not be mistaken for the caret having arrived.
TEST_F(TextInsertionTest, QuittingEndsAnInsertionsWaitsAtOnce) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    field->caret = 0;
    field->caret_shows_after_reads = -1;
    automation.focus(field);
    store_element(field);
    std::stop_source quit;
    quit.request_stop();

    auto answer = append_text_to_focused_element(
        InsertionDeps{automation, keyboard, store, clock, quit.get_token()}, "def");

    ASSERT_FALSE(answer);
    EXPECT_TRUE(keyboard.events().empty());
    // One pause at most: every wait ends as soon as it begins.
    EXPECT_LE(clock.sleeps().size(), 1U);
}

// One row for the comparison alone: the text read now, the text before, and the addition with its
// separating blank. An empty `described` means the description is not checked for that row.
struct CompareCase {
    const char* label;
    std::string now;
    std::string before;
    std::string addition;
    FieldHolds holds;
    std::string described;
};

// A field read back is read whole: characters its application holds past what a read of its
// text returns (behind a NUL, where a toolkit that read past the note's end put what followed
// it in memory), a NUL in its text or a character standing for bytes that were not text make
// it something other than the note, whatever route the note took.
TEST_F(TextInsertionTest, AFieldHoldingMoreThanItsTextShowsIsNotTheNote) {
    // Types the note and makes the field hold five hidden characters from the first key on. The
    // hook keeps a reference to the row's field and is cleared at the end of the row for that
    // reason.
    const auto typed = [this](FakeElementState& f) {
        f.has_value_pattern = false;
        keyboard.after_each_key([&f](int) { f.unread_characters = 5; });
    };
    const std::vector<ReadBackCase> cases = {
        {"inserted, characters past a NUL",
         [](FakeElementState& f) {
             // The text reads as exactly "abc def", so comparing texts alone would call it a
             // success. The field's own count gives it away: 7 characters shown and 5 hidden make
             // the 12 in the message.
             f.after_change = [](FakeElementState& field) { field.unread_characters = 5; };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change not confirmed: the field could not be read "
             "back: The field holds 12 characters where its text shows 7 (0x80004005)")),
         "abc def"},
        {"inserted, a NUL and what followed it",
         [](FakeElementState& f) {
             f.after_change = [](FakeElementState& field) {
                 // The length is given because a C string would end at the leading NUL and nothing
                 // would be added. Four bytes go behind the seven of "abc def", which is why the
                 // expected value is built with a length of 11.
                 field.value += std::string("\0\xED\x89\x87", 4);
             };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change not confirmed: the field could not be read "
             "back: The field holds a NUL character (0x80004005)")),
         std::string("abc def\0\xED\x89\x87", 11)},
        {"inserted, bytes that were not text after the note",
         [](FakeElementState& f) {
             // Two replacement characters behind the note make 9 characters. Extra ones are
             // normally taken for the user's typing, but these cannot have come from it, so the
             // change is not confirmed.
             f.after_change = [](FakeElementState& field) { field.value += "\uFFFD\uFFFD"; };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change not confirmed: the field holds 9 characters, "
             "not its earlier text and the note")),
         "abc def\uFFFD\uFFFD"},
        {"typed, characters past a NUL", typed,
         std::unexpected(std::string(
             "Failed to append text: Typed text not confirmed in 'Field': the field could not be "
             "read back: The field holds 12 characters where its text shows 7 (0x80004005)")),
         "abc def"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("whole-" + std::to_string(index++), "abc");
        c.setup(*field);
        automation.focus(field);
        store_element(field);

        EXPECT_EQ(said(append("def")), said(c.answer));
        EXPECT_EQ(field->value, c.expected_value);
        keyboard.after_each_key(nullptr);
        clock.advance(std::chrono::minutes(1));
    }
}

// Tests the comparison without fields or a clock, on three texts. Addition means the earlier text
// and the note are both there, Before that the earlier text is there without the whole note, and
// Other that the field cannot be explained by either.
TEST(FieldReadBack, TheEarlierTextCountsAsKeptWhateverTheUserTypedBetween) {
    // The earlier text need not be in one piece: "aXbc def" still has a, b and c in order, so it
    // counts as kept. The addition does: "abc dxef" is not the note. Copies are counted against
    // the earlier text: "abc def def" is one new note after "abc def" but two after "abc". "abc
    // de" holds " de", 3 of the 4 characters. Likewise a replacement character is accepted only
    // where the earlier text had it.
    const std::vector<CompareCase> cases = {
        {"as expected", "abc def", "abc", " def", FieldHolds::Addition, ""},
        {"the user typed before the note", "abcxy def", "abc", " def", FieldHolds::Addition, ""},
        {"the user typed after the note", "abc defxy", "abc", " def", FieldHolds::Addition, ""},
        {"the user typed in the earlier text", "aXbc def", "abc", " def", FieldHolds::Addition, ""},
        {"nothing arrived", "abc", "abc", " def", FieldHolds::Before, ""},
        {"nothing arrived, the user typed", "abcx", "abc", " def", FieldHolds::Before, ""},
        {"the note in part", "abc de", "abc", " def", FieldHolds::Before,
         "the field holds its earlier text and 3 of the note's 4 characters"},
        {"the earlier text replaced", " def", "abc", " def", FieldHolds::Other,
         "the field no longer holds its earlier text (4 characters now)"},
        {"the note twice", "abc def def", "abc", " def", FieldHolds::Other,
         "the field holds the note 2 times"},
        {"the note scrambled", "abc dxef", "abc", " def", FieldHolds::Before,
         "the field holds 8 characters, not its earlier text and the note"},
        {"the earlier text held the note already", "abc def def", "abc def", " def",
         FieldHolds::Addition, ""},
        {"a NUL after the note", std::string("abc def\0x", 9), "abc", " def", FieldHolds::Other,
         ""},
        {"a character for bytes that were not text", "abc def\uFFFD", "abc", " def",
         FieldHolds::Other, ""},
        {"such a character in the earlier text", "a\uFFFDc def", "a\uFFFDc", " def",
         FieldHolds::Addition, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(compare_field(c.now, c.before, c.addition), c.holds);
        // Rows with nothing to describe, or whose description is not pinned here, leave the text
        // empty; the verdict above is checked for every row.
        if (!c.described.empty()) {
            EXPECT_EQ(describe_field(c.now, c.before, c.addition), c.described);
        }
    }
}

}  // namespace
}  // namespace velmora::text_insertion
