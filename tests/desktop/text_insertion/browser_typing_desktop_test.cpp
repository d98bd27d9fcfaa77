// Notes typed into browsers' page fields as a user meets them: Firefox ESR, whose fields answer
// editable-text calls and drop them, and a user at the keyboard while a note is typed (holding
// Ctrl or Shift, typing, another window taking the focus). Fields are read back from the page's
// title, not through the accessibility tree that wrote them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "desktop/support/eventually.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/browser_page.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::Browser;
using testing::BrowserPage;
using testing::eventually;

constexpr auto kTitleLimit = 5s;

// Dictations per field and page: ten unless VELMORA_FIREFOX_ROUNDS says otherwise.
int firefox_rounds() {
    return rounds_asked("VELMORA_FIREFOX_ROUNDS", 10);
}

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The number a failure names in "N characters went to '...'"; 0 when it names none.
std::size_t characters_named(const std::string& answer) {
    std::smatch found;
    if (std::regex_search(answer, found, std::regex(R"((\d+) characters? went to ')"))) {
        return std::stoul(found[1]);
    }
    return 0;
}

std::size_t code_points(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char c : text) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

// Top-level windows on the display: a shortcut that opened one (a new browser window, the page's
// source) shows here.
int top_level_windows() {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int mapped = 0;
    if (display && XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent,
                              &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display.get(), children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width > 100) {
                ++mapped;
            }
        }
        XFree(children);
    }
    return mapped;
}

class BrowserTypingTest : public ::testing::Test, protected InsertionHarness {
  protected:
    bool click_until_stored(BrowserPage& page, const std::string& field,
                            const std::string& accessible_name) {
        return eventually([&] {
            page.click(field);
            return eventually([&] { return stored_field_is(accessible_name); }, 1s);
        });
    }
    std::string field_now(BrowserPage& page, const std::string& field) {
        std::string text;
        (void)eventually([&] {
            const auto fields = page.fields();
            return fields && (text = fields->at(field), true);
        });
        return text;
    }
    bool holds(BrowserPage& page, const std::string& field, const std::string& expected,
               std::string& landed) {
        return eventually(
            [&] {
                const auto fields = page.fields();
                landed = fields ? fields->at(field) : "(unreadable)";
                return landed == expected;
            },
            kTitleLimit);
    }
    int log_lines_with(const std::string& text) {
        int count = 0;
        for (const auto& line : logs.lines()) {
            count += line.message.find(text) != std::string::npos;
        }
        return count;
    }

    logging::LogCapture logs;
    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// Firefox's <input> and <textarea> with earlier text, on an idle and on a busy page: every note
// lands once, after the earlier text. Its fields take the editable-text call and drop it, so the
// first note of a run is typed after the change's bound; every later one goes straight to keys.
TEST_F(BrowserTypingTest, FirefoxFieldsGetEveryNoteOnce) {
    struct Target {
        std::string field;
        std::string accessible_name;
        std::string note_in_field;
    };
    const std::vector<Target> targets = {{"note_entry", "Note browser entry", kDictatedOnOneLine},
                                         {"note_notes", "Note browser notes", kDictated}};
    monitor.start();
    std::uint64_t dictation = 0;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy page" : "idle page");
        BrowserPage page(busy, Browser::Firefox);
        const int learnt_before = log_lines_with("its next notes are typed");
        const int straight_before = log_lines_with("so the note goes straight to keys");
        int notes = 0;
        for (int round = 1; round <= firefox_rounds(); ++round) {
            for (const auto& target : targets) {
                SCOPED_TRACE(target.field + ", dictation " + std::to_string(round));
                ASSERT_TRUE(click_until_stored(page, target.field, target.accessible_name));
                const auto before = field_now(page, target.field);

                const auto answer = append(kDictated, ++dictation);
                ++notes;

                EXPECT_TRUE(said(answer).starts_with("Text inserted successfully")) << said(answer);
                std::string landed;
                EXPECT_TRUE(holds(page, target.field, before + " " + target.note_in_field, landed))
                    << landed;
            }
        }
        // Learnt once for this browser; the second note of the run on went straight to keys.
        EXPECT_EQ(log_lines_with("its next notes are typed") - learnt_before, 1);
        EXPECT_EQ(log_lines_with("so the note goes straight to keys") - straight_before, notes - 1);
    }
}

struct UserCase {
    const char* label;
    Browser browser;
    // What the user does from before the note until it is answered (given the page), and after.
    std::function<void(BrowserPage&)> before;
    std::function<void(BrowserPage&)> meanwhile;
    std::function<void()> after;
};

// A user at the keyboard while the note is typed: no key becomes a shortcut, no key of theirs
// changes the note's characters, nothing lands elsewhere beyond what a failure names, and the
// earlier text stays. A failure's retry adds nothing; the next dictation, at once, lands.
TEST_F(BrowserTypingTest, KeysStayKeysWhateverTheUserDoes) {
    // Letters the note lacks, typed with Shift as capitals: told apart from the note's own.
    const std::string user_keys = "QWXQWXQWX";
    std::unique_ptr<testing::TargetApp> popped_up;
    const std::vector<UserCase> cases = {
        {"Ctrl pressed and held mid-note, Chromium", Browser::Chromium, [](BrowserPage&) {},
         [](BrowserPage&) { run("xdotool keydown ctrl"); }, [] { run("xdotool keyup ctrl"); }},
        {"Ctrl pressed and held mid-note, Firefox", Browser::Firefox, [](BrowserPage&) {},
         [](BrowserPage&) { run("xdotool keydown ctrl"); }, [] { run("xdotool keyup ctrl"); }},
        {"Shift pressed and held mid-note, Chromium", Browser::Chromium, [](BrowserPage&) {},
         [](BrowserPage&) { run("xdotool keydown shift"); }, [] { run("xdotool keyup shift"); }},
        {"the user typing capitals, Chromium", Browser::Chromium, [](BrowserPage&) {},
         [&](BrowserPage&) { run("xdotool type --delay 60 " + user_keys); }, [] {}},
        {"another window takes the focus, Chromium", Browser::Chromium, [](BrowserPage&) {},
         [&](BrowserPage&) {
             popped_up = std::make_unique<testing::TargetApp>();
             run("xdotool search --name 'Velmora target' windowfocus --sync");
         },
         [] {}},
        {"another field takes the focus, Chromium", Browser::Chromium, [](BrowserPage&) {},
         [](BrowserPage& page) { page.click("entry"); }, [] {}},
    };
    monitor.start();
    std::uint64_t dictation = 0;
    const std::string note = kDictated + " " + kDictated;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BrowserPage page(false, c.browser);
        ASSERT_TRUE(click_until_stored(page, "note_notes", "Note browser notes"));
        const auto before = field_now(page, "note_notes");
        const auto other_before = field_now(page, "entry");
        const int windows_before = top_level_windows();
        c.before(page);

        auto answer = std::async(std::launch::async, [&] { return append(note, ++dictation); });
        ASSERT_TRUE(eventually([&] {
            const auto fields = page.fields();
            return fields && fields->at("note_notes").size() >= before.size() + 8;
        }));
        c.meanwhile(page);
        const auto first = said(answer.get());
        c.after();
        std::printf("%s: %s\n", c.label, first.c_str());

        std::string landed = field_now(page, "note_notes");
        std::string without_user = landed;
        std::erase_if(without_user, [](char k) { return k == 'Q' || k == 'W' || k == 'X'; });
        if (first.starts_with("Text inserted successfully")) {
            EXPECT_TRUE(holds(page, "note_notes", before + " " + note, landed)) << landed;
        } else {
            // Stopped partway: the earlier text stays, then what of the note went out, unchanged.
            EXPECT_TRUE(landed.starts_with(before)) << landed;
            EXPECT_TRUE((before + " " + note).starts_with(without_user)) << landed;
            // The page's retry adds nothing.
            EXPECT_EQ(said(append(note, dictation)),
                      "error: Failed to append text: Earlier insertion stopped partway");
        }
        // No shortcut opened a window; what went elsewhere (shown there a moment later: the
        // page's title lags behind) is what the failure names.
        EXPECT_EQ(top_level_windows(), windows_before + (popped_up ? 1 : 0));
        std::size_t elsewhere = 0;
        (void)eventually(
            [&] {
                if (popped_up) {
                    const auto stray = popped_up->fields();
                    elsewhere = code_points(stray.entry) + code_points(stray.notes);
                } else {
                    elsewhere = code_points(field_now(page, "entry")) - code_points(other_before);
                }
                return elsewhere == characters_named(first);
            },
            kTitleLimit);
        EXPECT_EQ(elsewhere, characters_named(first))
            << first << "\nthe field: " << landed << "\nthe other field: " << other_before << " -> "
            << field_now(page, "entry");
        if (std::string(c.label).starts_with("the user typing")) {
            EXPECT_EQ(landed.size() - without_user.size(), user_keys.size()) << landed;
        }
        popped_up.reset();

        // The next dictation, at once: its note lands after what is there.
        ASSERT_TRUE(click_until_stored(page, "note_notes", "Note browser notes"));
        const auto now = field_now(page, "note_notes");
        EXPECT_TRUE(said(append(kDictated, ++dictation)).starts_with("Text inserted successfully"));
        EXPECT_TRUE(holds(page, "note_notes", now + " " + kDictated, landed)) << landed;
    }
}

}  // namespace
}  // namespace velmora::text_insertion
