// The insertion command into real programs' fields, as the program runs it: the AT-SPI back-end,
// the focus monitor storing the field the user focused, then the command; each field is read
// back exactly as its program holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "desktop/support/eventually.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/browser_page.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::BrowserPage;
using testing::eventually;
using testing::TargetApp;

// A dictated note as the page hands it over: sections apart by a blank line, each ending in the
// blank that cleaning leaves.
const std::string kNote =
    "Anamneza: Glavobolja dva dana, bez mučnine. \n\nKlinički nalaz: Pritisak 120/80, "
    "neurološki uredan. \n\nPredlog terapije: Nije navedeno.";
// The same note in a one-line field: each run of line breaks is one blank.
const std::string kNoteOnOneLine =
    "Anamneza: Glavobolja dva dana, bez mučnine.  Klinički nalaz: Pritisak 120/80, neurološki "
    "uredan.  Predlog terapije: Nije navedeno.";
const std::string kLetters = "Čć Đđ Šš Žž: šđčćž ŠĐČĆŽ";
const std::string kPunctuation = "TA 120/80 (uredan); puls 72/min, \"bez\" tegoba?! 50% - ok.";

// How long a field may take to show what was inserted: typing is seen key by key.
constexpr auto kReadBackLimit = 10s;

// One insertion: the field the user focuses, what it holds before, what is inserted and what it
// must hold after.
struct InsertionCase {
    const char* label;
    std::string field;
    std::string accessible_name;
    std::string before;
    std::string text;
    std::string expected;
};

class InsertionTargetsTest : public ::testing::Test {
  protected:
    // The store is read outside its lock: element calls run on the automation thread, where a
    // monitor pass may be waiting for that lock.
    std::shared_ptr<Element> stored() {
        return *store->with([](std::shared_ptr<Element>& held) { return held; });
    }
    bool stored_field_is(const std::string& name) {
        auto element = stored();
        return element && element->is_alive() && element->name().value_or("") == name;
    }
    std::expected<std::string, std::string> append(const std::string& text) {
        return append_text_to_focused_element(
            InsertionDeps{*backend.automation, *backend.keyboard, *store, real_clock()}, text);
    }

    platform::atspi::AtspiBackend backend =
        platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    std::shared_ptr<FocusedElementStore> store = std::make_shared<FocusedElementStore>();
    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// A program's accessibility bridge drops the events it sends before it has learnt who listens;
// moves its focus until the monitor has stored the field, as a user clicking into it would.
bool focus_until_stored(TargetApp& app, const InsertionCase& c,
                        const std::function<bool(const std::string&)>& stored_field_is) {
    const std::string other = c.field == "entry" ? "notes" : "entry";
    for (int attempt = 0; attempt < 50; ++attempt) {
        app.focus(other);
        app.focus(c.field);
        if (eventually([&] { return stored_field_is(c.accessible_name); }, 500ms)) {
            return true;
        }
    }
    return false;
}

std::string field_text(TargetApp& app, const std::string& field) {
    const auto fields = app.fields();
    return field == "entry" ? fields.entry : fields.notes;
}

TEST_F(InsertionTargetsTest, GtkFieldsHoldTheNoteExactly) {
    const std::vector<InsertionCase> cases = {
        {"one-line field, letters", "entry", "Entry field", "Pacijent", kLetters,
         "Pacijent " + kLetters},
        {"one-line field, punctuation", "entry", "Entry field", "", kPunctuation, kPunctuation},
        {"one-line field, the note's line breaks", "entry", "Entry field", "", kNote,
         kNoteOnOneLine},
        {"one-line field, breaks of every kind", "entry", "Entry field",
         "Nalaz:", "prvi\r\ndrugi\rtreći\n\r\n\nčetvrti", "Nalaz: prvi drugi treći četvrti"},
        {"multi-line field, the note", "notes", "Notes field", "", kNote, kNote},
        {"multi-line field, appended to a text", "notes", "Notes field", "Anamneza:",
         kLetters + "\n" + kPunctuation, "Anamneza: " + kLetters + "\n" + kPunctuation},
    };
    TargetApp app;
    monitor.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.set("entry", "");
        app.set("notes", "");
        app.set(c.field, c.before);
        ASSERT_TRUE(
            focus_until_stored(app, c, [&](const auto& name) { return stored_field_is(name); }));

        const auto answer = append(c.text);

        EXPECT_EQ(answer, "Text inserted successfully");
        std::string landed;
        EXPECT_TRUE(eventually([&] { return (landed = field_text(app, c.field)) == c.expected; },
                               kReadBackLimit))
            << landed;
        // Nothing reached the other field.
        const auto fields = app.fields();
        EXPECT_EQ(c.field == "entry" ? fields.notes : fields.entry, "");
    }
}

// The user starts a program, clicks into a field and dictates at once: the note must land in
// the new program's field, not in one of a program the monitor saw before.
TEST_F(InsertionTargetsTest, ProgramStartedASecondBeforeGetsTheNote) {
    const std::vector<InsertionCase> cases = {
        {"multi-line field", "notes", "Notes field", "", kNote, kNote},
        {"one-line field", "entry", "Entry field", "Pacijent", kLetters, "Pacijent " + kLetters},
    };
    monitor.start();
    TargetApp earlier;
    earlier.set("entry", "");
    earlier.set("notes", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(focus_until_stored(earlier, c,
                                       [&](const auto& name) { return stored_field_is(name); }));
        const auto earlier_field = stored()->identity();

        const auto started = std::chrono::steady_clock::now();
        TargetApp young;
        young.set(c.field, c.before);
        // The scenario itself: the program is one second old when its field is focused.
        std::this_thread::sleep_until(started + 1s);
        young.focus(c.field);
        ASSERT_TRUE(eventually([&] {
            auto element = stored();
            return element && element->identity() != earlier_field &&
                   element->name().value_or("") == c.accessible_name;
        }));

        EXPECT_EQ(append(c.text), "Text inserted successfully");
        std::string landed;
        EXPECT_TRUE(eventually([&] { return (landed = field_text(young, c.field)) == c.expected; },
                               kReadBackLimit))
            << landed;
        const auto untouched = earlier.fields();
        EXPECT_EQ(untouched.entry, "");
        EXPECT_EQ(untouched.notes, "");
    }
}

// Chromium's page fields: an <input> and a <textarea>, one browser for every case.
TEST_F(InsertionTargetsTest, BrowserFieldsHoldTheNoteExactly) {
    const std::vector<InsertionCase> cases = {
        {"input, letters and punctuation", "entry", "Browser entry", "Pacijent",
         kLetters + " " + kPunctuation, "Pacijent " + kLetters + " " + kPunctuation},
        {"textarea, appended to a text", "notes", "Browser notes", "Anamneza:",
         kLetters + "\n" + kPunctuation, "Anamneza: " + kLetters + "\n" + kPunctuation},
        {"input, the note's line breaks", "note_entry", "Note browser entry", "Nalaz:", kNote,
         "Nalaz: " + kNoteOnOneLine},
        {"textarea, the note", "note_notes", "Note browser notes", "Pregled:", kNote,
         "Pregled: " + kNote},
    };
    BrowserPage page;
    monitor.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(page.fields()->at(c.field), c.before);
        // A click the page has not yet hooked up is lost; click until the monitor has the field.
        ASSERT_TRUE(eventually([&] {
            page.click(c.field);
            return eventually([&] { return stored_field_is(c.accessible_name); }, 1s);
        }));

        const auto answer = append(c.text);

        EXPECT_TRUE(answer && answer->starts_with("Text inserted successfully"))
            << (answer ? *answer : answer.error());
        std::string landed;
        EXPECT_TRUE(eventually(
            [&] {
                const auto fields = page.fields();
                landed = fields ? fields->at(c.field) : "(unreadable)";
                return landed == c.expected;
            },
            kReadBackLimit))
            << landed;
    }
    // Each case reached its own field only.
    const auto fields = page.fields();
    ASSERT_TRUE(fields);
    for (const auto& c : cases) {
        EXPECT_EQ(fields->at(c.field), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace velmora::text_insertion
