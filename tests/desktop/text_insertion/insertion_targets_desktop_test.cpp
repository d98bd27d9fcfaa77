// The insertion command into real programs' fields, as the program runs it: the AT-SPI back-end,
// the focus monitor storing the field the user focused, then the command; each field is read
// back exactly as its program holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include "desktop/support/eventually.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/browser_page.h"
#include "desktop/text_insertion/insertion_harness.h"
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
// How long the page's title may take to show what the field already holds.
constexpr auto kTitleLimit = 3s;

// Dictations per field on the busy page: a few in each run of the tier (the stress script runs
// the tier again and again); VELMORA_BUSY_PAGE_ROUNDS asks for more.
int busy_page_rounds() {
    return rounds_asked("VELMORA_BUSY_PAGE_ROUNDS", 5);
}

// Runs a command line (xdotool) and waits for it.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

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

class InsertionTargetsTest : public ::testing::Test, protected InsertionHarness {
  protected:
    // Clicks into the page's field until the monitor has stored it.
    bool click_until_stored(BrowserPage& page, const std::string& field,
                            const std::string& accessible_name) {
        return eventually([&] {
            page.click(field);
            return eventually([&] { return stored_field_is(accessible_name); }, 1s);
        });
    }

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

namespace velmora::text_insertion {
namespace {

// The page's own script keeps its main thread busy: it applies a caret or a selection asked for
// over the accessibility bus later than the browser answers, and takes key events first.
// Whatever the answer, the field's earlier text stays; a success means the field holds the
// earlier text and the note, once; a failure leaves the page's retry adding nothing, so the
// note goes to the clipboard.
TEST_F(InsertionTargetsTest, BusyBrowserPageKeepsTheEarlierTextAndGetsTheNoteOnce) {
    struct Target {
        std::string field;
        std::string accessible_name;
        std::string note_in_field;
        int inserted = 0;
    };
    std::vector<Target> targets = {{"note_entry", "Note browser entry", kDictatedOnOneLine},
                                   {"note_notes", "Note browser notes", kDictated}};
    BrowserPage page(/*busy=*/true);
    monitor.start();
    for (int round = 1; round <= busy_page_rounds(); ++round) {
        for (auto& target : targets) {
            SCOPED_TRACE(target.field + ", dictation " + std::to_string(round));
            ASSERT_TRUE(click_until_stored(page, target.field, target.accessible_name));
            std::string before;
            ASSERT_TRUE(eventually([&] {
                const auto fields = page.fields();
                return fields && (before = fields->at(target.field), true);
            }));

            const auto answer = append(kDictated);

            std::string landed;
            const auto holds = [&](const std::string& expected) {
                return eventually(
                    [&] {
                        const auto fields = page.fields();
                        landed = fields ? fields->at(target.field) : "(unreadable)";
                        return landed == expected;
                    },
                    kTitleLimit);
            };
            if (answer) {
                ++target.inserted;
                EXPECT_TRUE(holds(before + " " + target.note_in_field)) << landed;
                continue;
            }
            // Told in the test's output: counted over the stress runs.
            std::printf("busy page, %s: honest failure: %s\n", target.field.c_str(),
                        answer.error().c_str());
            (void)holds(before);
            EXPECT_TRUE(landed.starts_with(before)) << landed;
            EXPECT_FALSE(append(kDictated)) << "the page's retry added a second note";
        }
    }
    for (const auto& target : targets) {
        EXPECT_GT(target.inserted, 0) << target.field;
    }
}

struct MidTypingCase {
    const char* label;
    // Before the insertion, and once its first characters show in the field.
    std::function<void(BrowserPage&)> before;
    std::function<void(BrowserPage&)> meanwhile;
    std::function<void()> after;
    // What the answer starts with.
    std::string answer;
};

// The user at the keyboard while the note is typed into a browser's field.
TEST_F(InsertionTargetsTest, BrowserTypingFollowsWhatTheUserDoes) {
    const std::string note = kDictated + " " + kDictated;
    const std::vector<MidTypingCase> cases = {
        {"Shift held by the user", [](BrowserPage&) { run("xdotool keydown shift"); },
         [](BrowserPage&) {}, [] { run("xdotool keyup shift"); }, "Text inserted successfully"},
        {"focus moved to another field after the first characters", [](BrowserPage&) {},
         [](BrowserPage& page) { page.click("entry"); }, [] {},
         "error: Failed to append text: Typing stopped after "},
        {"the browser closed mid-typing", [](BrowserPage&) {},
         [](BrowserPage& page) { page.close(); }, [] {},
         "error: Failed to append text: Typing stopped after "},
    };
    // Behind the browser: whatever takes the keys once it is gone.
    TargetApp behind;
    behind.set("entry", "");
    behind.set("notes", "");
    BrowserPage page;
    monitor.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(click_until_stored(page, "note_notes", "Note browser notes"));
        std::string before;
        ASSERT_TRUE(eventually([&] {
            const auto fields = page.fields();
            return fields && (before = fields->at("note_notes"), true);
        }));
        const std::string others = page.fields()->at("entry");
        c.before(page);

        auto answer = std::async(std::launch::async, [&] { return append(note); });
        ASSERT_TRUE(eventually([&] {
            const auto fields = page.fields();
            return fields && fields->at("note_notes").size() >= before.size() + 8;
        }));
        c.meanwhile(page);
        const auto said_first = said(answer.get());
        c.after();

        EXPECT_TRUE(said_first.starts_with(c.answer)) << said_first;
        if (said_first.starts_with("error")) {
            // The page's retry types nothing anywhere (its field may be gone too): the note
            // goes to the clipboard.
            const auto retry = said(append(note));
            EXPECT_TRUE(retry ==
                            "error: Failed to append text: Earlier insertion stopped partway" ||
                        retry == "error: No focused text element available")
                << retry;
            std::this_thread::sleep_for(500ms);
            const auto fields = page.fields();
            if (fields) {
                EXPECT_TRUE(fields->at("note_notes").starts_with(before));
                // Keys typed between the focus moving and the next check of it may land in
                // the other field; never the note's rest.
                EXPECT_LT(fields->at("entry").size(), others.size() + 20) << fields->at("entry");
            }
            const auto stray = behind.fields();
            EXPECT_LT(stray.entry.size() + stray.notes.size(), 20U) << stray.entry << stray.notes;
            // The next case is another dictation, not the page's retry.
            std::this_thread::sleep_for(11s);
        } else {
            std::string landed;
            EXPECT_TRUE(eventually(
                [&] {
                    const auto fields = page.fields();
                    landed = fields ? fields->at("note_notes") : "(unreadable)";
                    return landed == before + " " + note;
                },
                kTitleLimit))
                << landed;
        }
    }
}

// A user typing into a GTK field (a one-line entry, a text view) while the note goes in: every
// key of theirs stays, the earlier text stays, and the note is there once.
TEST_F(InsertionTargetsTest, AUserTypingIntoAGtkFieldLosesNoKey) {
    const std::string user_keys = "abcdefghijklmnopqrstuvwxyzabcd";
    const std::vector<InsertionCase> cases = {
        {"one-line field", "entry", "Entry field", "Pacijent", kNote, " " + kNoteOnOneLine},
        {"multi-line field", "notes", "Notes field", "Anamneza:", kNote, " " + kNote},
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
        // The user's caret at the end of their text, where they go on typing.
        run("xdotool key ctrl+End");

        auto typing = std::async(std::launch::async, [&] {
            return std::system(("xdotool type --delay 40 " + user_keys).c_str());
        });
        std::this_thread::sleep_for(300ms);
        const auto answer = append(c.text);
        ASSERT_EQ(typing.get(), 0);

        EXPECT_EQ(said(answer), "Text inserted successfully");
        const auto landed = field_text(app, c.field);
        const auto addition_at = landed.find(c.expected);
        ASSERT_NE(addition_at, std::string::npos) << landed;
        EXPECT_EQ(landed.find(c.expected, addition_at + 1), std::string::npos)
            << "twice: " << landed;
        std::string rest = landed;
        rest.erase(addition_at, c.expected.size());
        const auto keys_at = rest.find(user_keys);
        ASSERT_NE(keys_at, std::string::npos) << "the user's keys: " << landed;
        rest.erase(keys_at, user_keys.size());
        EXPECT_EQ(rest, c.before) << landed;
    }
}

}  // namespace
}  // namespace velmora::text_insertion
