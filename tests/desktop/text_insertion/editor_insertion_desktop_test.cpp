// Notes into rich-text editors of a Chromium page (browser_editors.html): a contenteditable
// element holding two paragraphs, and a Quill editor (from the web interface's npm packages,
// loaded from local files). The program runs the insertion as it does for the page's call:
// the AT-SPI back-end, the focus monitor storing the editor the user clicked into, then the
// command. Each editor is read back from the page's title, paragraph by paragraph, not through
// the accessibility tree that wrote it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log_output.h"
#include "desktop/support/eventually.h"
#include "desktop/text_insertion/browser_page.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::Browser;
using testing::BrowserPage;
using testing::eventually;

// A dictated note as the page hands it over: sections apart by a blank line, each ending in the
// blank that cleaning leaves.
const std::string kNote =
    "Anamneza: Bol u grlu tri dana. \n\nKlinički nalaz: Ždrelo hiperemično. \n\nPredlog "
    "terapije: Nije navedeno.";
constexpr int kDictations = 10;
// How long the page's title may take to show what the editor already holds.
constexpr auto kTitleLimit = 3s;

using Paragraphs = std::vector<std::string>;

// An editor's own form of a blank (a no-break space before a line break) read as the blank.
std::string as_typed(std::string text) {
    for (auto at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0")) {
        text.replace(at, 2, " ");
    }
    return text;
}

Paragraphs as_typed(Paragraphs paragraphs) {
    for (auto& paragraph : paragraphs) {
        paragraph = as_typed(paragraph);
    }
    return paragraphs;
}

// The paragraphs once the note is typed at the end of the last one: Enter makes a paragraph.
Paragraphs with_note(Paragraphs paragraphs, const std::string& note) {
    std::string line;
    bool first = true;
    const auto add = [&] {
        if (first) {
            paragraphs.back() += " " + line;
        } else {
            paragraphs.push_back(line);
        }
        first = false;
        line.clear();
    };
    for (const char c : note) {
        if (c == '\n') {
            add();
        } else {
            line += c;
        }
    }
    add();
    return paragraphs;
}

std::string shown(const Paragraphs& paragraphs) {
    std::string text;
    for (const auto& paragraph : paragraphs) {
        text += "[" + paragraph + "]";
    }
    return text;
}

struct Editor {
    std::string id;
    std::string accessible_name;
};

class EditorInsertionTest : public ::testing::TestWithParam<bool>, protected InsertionHarness {
  protected:
    // The program's log in the test's output, as the program writes it.
    static void SetUpTestSuite() { logging::enable_log_output_from_environment(); }
    std::optional<Paragraphs> paragraphs(BrowserPage& page, const std::string& editor) {
        const auto contents = page.contents();
        if (!contents) {
            return std::nullopt;
        }
        return contents->at(editor).get<Paragraphs>();
    }

    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// Ten dictations into each editor; with the page busy (GetParam), its script keeps its main
// thread busy 30 ms of every 40. Each ends as the earlier text and the note once, answered as a
// success; a failure's retry by the page adds no second copy.
TEST_P(EditorInsertionTest, EachDictationEndsAsTheEarlierTextAndTheNoteOnce) {
    const bool busy = GetParam();
    const std::vector<Editor> editors = {{"plain", "Plain editor"}, {"quill", "Quill editor"}};
    BrowserPage page(busy, Browser::Chromium, {VELMORA_EDITORS_PAGE, {"plain", "quill"}});
    monitor.start();
    for (const auto& editor : editors) {
        for (int dictation = 1; dictation <= kDictations; ++dictation) {
            SCOPED_TRACE(editor.id + ", dictation " + std::to_string(dictation));
            ASSERT_TRUE(eventually([&] {
                page.click(editor.id);
                return eventually([&] { return stored_field_is(editor.accessible_name); }, 1s);
            }));
            std::optional<Paragraphs> before;
            ASSERT_TRUE(
                eventually([&] { return (before = paragraphs(page, editor.id)).has_value(); }));
            const auto expected = as_typed(with_note(*before, kNote));

            const auto answer = append(kNote);

            Paragraphs landed;
            const auto holds = [&](const Paragraphs& wanted) {
                return eventually(
                    [&] {
                        landed = as_typed(paragraphs(page, editor.id).value_or(Paragraphs{}));
                        return landed == wanted;
                    },
                    kTitleLimit);
            };
            EXPECT_TRUE(answer) << answer.error();
            EXPECT_TRUE(holds(expected)) << shown(landed);
            if (!answer) {
                // The page's retry at once: it must not paste a second copy.
                std::printf("%s: failure: %s\n", editor.id.c_str(), answer.error().c_str());
                (void)append(kNote);
                EXPECT_TRUE(holds(expected) || holds(as_typed(*before))) << shown(landed);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IdleAndBusyPages, EditorInsertionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Busy" : "Idle"; });

}  // namespace
}  // namespace velmora::text_insertion
