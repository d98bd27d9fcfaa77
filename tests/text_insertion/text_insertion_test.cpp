#include "text_insertion/text_insertion.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeAutomation;
using fakes::FakeElementState;
using fakes::FakeKeyboard;
using fakes::make_field;
using std::chrono::milliseconds;

class TextInsertionTest : public testing::Test {
  protected:
    std::expected<std::string, std::string> append(std::string_view text) {
        return append_text_to_focused_element(InsertionDeps{automation, keyboard, store, clock},
                                              text);
    }
    void store_element(const std::shared_ptr<FakeElementState>& state) {
        // The stored reference is taken the way the monitor takes it: from the focus.
        auto previous = automation.focused();
        automation.focus(state);
        (void)automation.run_in_apartment([&] {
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

struct StrategyCase {
    const char* label;
    std::string value;
    std::string text;
    std::function<void(FakeElementState&)> setup;
    std::string expected_value;
    bool typed;
    int selects;
    int focus_calls;
};

TEST_F(TextInsertionTest, StrategiesAppendTheTextAfterOneBlank) {
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<StrategyCase> cases = {
        {"value pattern", "abc", "def", [](FakeElementState&) {}, "abc def", false, 0, 0},
        {"value pattern, empty field", "", "def", [](FakeElementState&) {}, "def", false, 0, 0},
        {"value pattern, empty text", "abc", "", [](FakeElementState&) {}, "abc ", false, 0, 0},
        {"value pattern, both empty", "", "", [](FakeElementState&) {}, "", false, 0, 0},
        {"value unreadable: text pattern", "abc", "def",
         [&](FakeElementState& f) { f.value_error = denied; }, "abc def", true, 1, 0},
        {"set refused: text pattern", "abc", "def",
         [&](FakeElementState& f) { f.set_value_error = denied; }, "abc def", true, 1, 0},
        {"text pattern, select refused: keyboard", "abc", "def",
         [&](FakeElementState& f) {
             f.has_value_pattern = false;
             f.select_error = denied;
         },
         "abc def", true, 0, 1},
        {"no patterns: keyboard", "abc", "def",
         [](FakeElementState& f) {
             f.has_value_pattern = false;
             f.has_text_pattern = false;
         },
         "abc def", true, 0, 1},
        {"typing an empty text still sends one blank", "abc", "",
         [](FakeElementState& f) { f.has_value_pattern = false; }, "abc ", true, 1, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), c.value);
        c.setup(*field);
        // The typing strategies write where the focus is, as on a desktop.
        automation.focus(field);
        store_element(field);
        const auto typed_before = keyboard.events().size();

        auto answer = append(c.text);

        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "Text inserted successfully");
        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_EQ(keyboard.events().size() > typed_before, c.typed);
        EXPECT_EQ(field->selects, c.selects);
        EXPECT_EQ(field->focus_calls, c.focus_calls);
        if (c.typed) {
            EXPECT_TRUE(field->values_set.empty());
        }
    }
    EXPECT_EQ(automation.calls_outside_apartment(), 0);
    EXPECT_TRUE(logs.has(spdlog::level::warn,
                         "📝 [TEXT] ⚠️ Value Pattern failed: Access denied (0x80070005)"));
}

TEST_F(TextInsertionTest, TypingSendsEveryCharacterOfASerbianSentence) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    automation.focus(field);
    store_element(field);

    ASSERT_EQ(append("Pacijent žali: 2 dana."), "Text inserted successfully");

    const std::vector<std::string> expected = {
        "press Control", "press End",   "release End",   "release Control", "press Space",
        "release Space", "type P",      "type a",        "type c",          "type i",
        "type j",        "type e",      "type n",        "type t",          "press Space",
        "release Space", "type ž",      "type a",        "type l",          "type i",
        "type :",        "press Space", "release Space", "type 2",          "press Space",
        "release Space", "type d",      "type a",        "type n",          "type a",
        "type ."};
    EXPECT_EQ(keyboard.events(), expected);
    EXPECT_EQ(field->value, "abc Pacijent žali: 2 dana.");
    std::vector<milliseconds> sleeps = {milliseconds(50), milliseconds(10)};
    sleeps.insert(sleeps.end(), 22, milliseconds(20));
    EXPECT_EQ(clock.sleeps(), sleeps);
    // Clinical text never reaches the log.
    EXPECT_FALSE(logs.contains("Pacijent"));
}

struct LineBreakCase {
    const char* label;
    AutomationResult<bool> multi_line;
    std::string text;
    std::string expected_value;
};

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
        // Both typing strategies: after selecting the text range, and after focusing the field.
        for (const bool text_pattern : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (text_pattern ? ", text pattern" : ", keyboard"));
            auto field = make_field("field-" + std::to_string(index++), "");
            field->has_value_pattern = false;
            field->has_text_pattern = text_pattern;
            field->multi_line = c.multi_line;
            automation.focus(field);
            store_element(field);
            const auto typed_before = keyboard.events().size();

            ASSERT_EQ(append(c.text), "Text inserted successfully");

            EXPECT_EQ(field->value, c.expected_value);
            const auto events = keyboard.events();
            for (auto e = events.begin() + typed_before; e != events.end(); ++e) {
                EXPECT_NE(*e, "press Tab");
                // Breaks and tabs are keys or blanks, never typed as characters.
                EXPECT_EQ(e->find_first_of("\r\n\t"), std::string::npos) << *e;
                if (!c.multi_line.value_or(false)) {
                    EXPECT_NE(*e, "press Enter");
                }
            }
        }
    }
}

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

TEST_F(TextInsertionTest, KeysThatReachNothingFailTheInsertionWithoutTyping) {
    keyboard.reach_nothing("the focused program is not an X11 client");
    struct Case {
        const char* label;
        std::function<void(FakeElementState&)> setup;
    };
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<Case> cases = {
        {"text pattern", [](FakeElementState& f) { f.has_value_pattern = false; }},
        {"keyboard fallback",
         [](FakeElementState& f) {
             f.has_value_pattern = false;
             f.has_text_pattern = false;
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
    store_element(field);
    EXPECT_EQ(append("def"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc def");
}

TEST_F(TextInsertionTest, CharacterTheDesktopCannotProduceFailsTheInsertion) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    keyboard.refuse(U'ž');
    automation.focus(field);
    store_element(field);

    auto answer = append("Pacijent žali");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to append text: Failed to type character 10/13: No key produces ž");
    EXPECT_TRUE(logs.contains("📝 [TEXT] ❌ Failed to append text: Failed to type character 10/13"));
}

TEST_F(TextInsertionTest, RetryAfterTypingStoppedPartwayTypesNothingMore) {
    auto field = make_field("field", "abc");
    field->has_value_pattern = false;
    keyboard.refuse(U'ž');
    automation.focus(field);
    store_element(field);
    ASSERT_FALSE(append("Pacijent žali"));
    const auto typed_first = keyboard.events().size();
    const auto half_typed = field->value;

    // The page's immediate retry with the plain transcript: nothing is typed after the
    // broken note, so the page copies the note to the clipboard instead.
    auto retry = append("Pacijent se zali");

    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error(),
              "Failed to append text: Earlier insertion into this field stopped partway");
    EXPECT_EQ(keyboard.events().size(), typed_first);
    EXPECT_EQ(field->value, half_typed);

    // A later dictation is not held back by it.
    clock.sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(append("Novi nalaz"), "Text inserted successfully");
    EXPECT_EQ(field->value, half_typed + " Novi nalaz");
}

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

TEST_F(TextInsertionTest, WithoutAUsableFieldNoTextIsInserted) {
    struct Case {
        const char* label;
        std::function<void()> setup;
        std::string logged;
    };
    auto button = make_field("button");
    button->control_type = 50000;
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
             store_element(dead);
             automation.focus(button);
         },
         "📝 [TEXT] ⚠️ Stored element is no longer available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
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
    closed->alive = false;
    automation.focus(current);

    EXPECT_EQ(append("def"), "Text inserted successfully (fallback)");
    EXPECT_EQ(current->value, "abc def");
    EXPECT_TRUE(keyboard.events().empty());
}

TEST_F(TextInsertionTest, FailureOnTheStoredFieldIsReportedWithoutTryingTheFocusedOne) {
    auto stored = make_field("stored", "abc");
    stored->has_value_pattern = false;
    stored->has_text_pattern = false;
    keyboard.refuse(U'd');
    auto other = make_field("other", "xyz");
    store_element(stored);
    automation.focus(other);

    auto answer = append("def");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to append text: Failed to type character 1/3: No key produces d");
    EXPECT_TRUE(other->values_set.empty());
}

TEST_F(TextInsertionTest, PoisonedStoreAndUnreachableServiceAnswerTheirTexts) {
    store.poison();
    EXPECT_EQ(append("def"), std::unexpected(std::string("Failed to access focused element")));
    EXPECT_TRUE(
        logs.has(spdlog::level::err,
                 "📝 [TEXT] ❌ Failed to access focused element storage: poisoned lock: another "
                 "task failed inside"));

    automation.fail_apartment({"", kErrorFail});
    EXPECT_EQ(append("def"), std::unexpected(std::string("Failed to initialize COM: 0x80004005")));
}

const AutomationError kTimedOut = timed_out_error("Timed out");
// The helper carrying the call ended before it answered.
const AutomationError kLost{"The accessibility helper ended before it answered", kErrorFail, true};

// The application takes the change although the call ran out of its bound.
void lands_late(FakeElementState& field, const std::string& asked) {
    field.value = asked;
}
// The next read runs out of its bound as well.
void next_read_times_out(FakeElementState& field, const std::string&) {
    field.value_failures.push_back(kTimedOut);
}
// Every read from now on runs out of its bound.
void stays_unreadable(FakeElementState& field, const std::string&) {
    field.value_error = kTimedOut;
}

struct TimeOutCase {
    const char* label;
    std::function<void(FakeElementState&)> setup;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
    bool typed;
};

TEST_F(TextInsertionTest, ValueCallWithAnUnknownOutcomeIsReadBackBeforeAnythingIsTyped) {
    // The helper dies with the call: the elements it handed out are gone, the field lives on.
    const auto helper_dies = [this](FakeElementState& f) {
        f.set_value_error = kLost;
        f.during_set = [this, previous = f.during_set](FakeElementState& field,
                                                       const std::string& asked) {
            if (previous) {
                previous(field, asked);
            }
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
             "Failed to append text: Value change unconfirmed, field unreadable: Timed out "
             "(0x800705B4)")),
         "abc", false},
        {"set times out, field holds other text: error",
         [](FakeElementState& f) {
             f.set_value_error = kTimedOut;
             f.during_set = [](FakeElementState& field, const std::string&) {
                 field.value = "abc typed meanwhile";
             };
         },
         std::unexpected(std::string(
             "Failed to append text: Value change unconfirmed, field holds other text")),
         "abc typed meanwhile", false},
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
             f.during_set = [this](FakeElementState&, const std::string&) {
                 automation.focus(make_field("elsewhere", "xyz"));
             };
             helper_dies(f);
         },
         std::unexpected(std::string(
             "Failed to append text: Value change unconfirmed, field unreadable: The field no "
             "longer has the focus (0x80040201)")),
         "abc", false},
        {"read times out, second read answers: typed",
         [](FakeElementState& f) { f.value_failures = {kTimedOut}; }, "Text inserted successfully",
         "abc def", true},
        {"read times out twice: error",
         [](FakeElementState& f) {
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

        EXPECT_EQ(append("def"), c.answer);

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_EQ(keyboard.events().size() > typed_before, c.typed);
    }
    EXPECT_EQ(automation.calls_outside_apartment(), 0);
}

struct RetryCase {
    const char* label;
    // The first attempt's change timed out and the field could not be read back; this is
    // what the field does before the page's retry.
    std::function<void(FakeElementState&)> meanwhile;
    std::expected<std::string, std::string> answer;
    std::string expected_value;
};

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
        {"other text: refused", [](FakeElementState& f) { f.value = "abc Summ"; },
         std::unexpected(std::string(
             "Failed to append text: Earlier insertion into this field has an unknown outcome")),
         "abc Summ"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto field = make_field("field-" + std::to_string(index++), "abc");
        field->set_value_error = kTimedOut;
        field->during_set = stays_unreadable;
        automation.focus(field);
        store_element(field);
        ASSERT_FALSE(append("Summary note"));
        field->set_value_error.reset();
        field->value_error.reset();
        field->during_set = nullptr;
        c.meanwhile(*field);

        EXPECT_EQ(append("plain transcript"), c.answer);

        EXPECT_EQ(field->value, c.expected_value);
        EXPECT_TRUE(keyboard.events().empty());
    }
}

TEST_F(TextInsertionTest, UnknownOutcomeHoldsBackOnlyTheNextInsertionIntoThatField) {
    auto field = make_field("field", "abc");
    auto other = make_field("other", "xyz");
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
    store_element(other);
    EXPECT_EQ(append("plain transcript"), "Text inserted successfully");
    EXPECT_EQ(other->value, "xyz plain transcript");
    store_element(field);
    EXPECT_EQ(append("next note"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc Summary note next note");

    // A later dictation into the same field is another note: it goes in.
    field->value = "abc";
    fail_unknown();
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(append("next dictation"), "Text inserted successfully");
    EXPECT_EQ(field->value, "abc Summary note next dictation");
}

}  // namespace
}  // namespace velmora::text_insertion
