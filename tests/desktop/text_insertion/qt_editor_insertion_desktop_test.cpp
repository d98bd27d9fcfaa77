// Dictations into a Qt editor's document, through the insertion command as the program runs it
// (the AT-SPI back-end, the focus monitor storing the field the user clicked into, then the
// command), judged by the file the editor saves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/support/eventually.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "desktop/text_insertion/qt_editor.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::QtEditor;

struct Note {
    const char* label;
    std::string text;
};

// Notes whose characters take 1, 2, 3 and 4 bytes in UTF-8 (and 1 or 2 UTF-16 units, the
// unit Qt counts in), and one with the line breaks of a dictated note.
const std::vector<Note> kNotes = {
    {"1-byte characters", "Pritisak 120/80, puls 72/min, \"bez\" tegoba."},
    {"2-byte characters", "Klinički nalaz: šđčćž ŠĐČĆŽ, temperatura 37,5 °C."},
    {"3-byte characters", "Nalaz → uredan… „bez” tegoba, račun 20 € ✓"},
    {"4-byte characters", "Bol 😣 na skali 7/10 🩺, 𝑥 = 3 𝔼"},
    {"a dictated note",
     "Anamneza: Glavobolja dva dana, bez mučnine. \n\nPredlog terapije: "
     "Odmor i tečnost."},
};

class QtEditorInsertionTest : public ::testing::Test, protected InsertionHarness {
  protected:
    // The editor is the only program on the bus with a text area.
    bool editor_text_is_stored() {
        auto element = stored();
        return element && element->is_alive() && element->class_name().value_or("") == "text";
    }

    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// Ten dictations, each into the document as the editor last saved it: the saved file is the
// earlier text and the note, nothing more (the editor ends the file with a line break of its
// own when it saves), and success is answered.
TEST_F(QtEditorInsertionTest, TheSavedDocumentIsTheEarlierTextAndTheNote) {
    QtEditor editor("Karton:");
    monitor.start();
    for (int dictation = 0; dictation < 10; ++dictation) {
        const auto& note = kNotes[dictation % kNotes.size()];
        SCOPED_TRACE(std::string(note.label) + ", dictation " + std::to_string(dictation + 1));
        const std::string earlier = editor.saved();
        // The editor's bridge sends its focus events once it knows someone listens: click until
        // the monitor has the text area, as a user clicking into it would.
        ASSERT_TRUE(eventually([&] {
            editor.click_into_text();
            return eventually([&] { return editor_text_is_stored(); }, 1s);
        }));

        const auto answer = append(note.text);

        EXPECT_EQ(answer ? *answer : "error: " + answer.error(), "Text inserted successfully");
        ASSERT_TRUE(editor.save()) << "nothing to save";
        // The file changes as the editor writes it: read until it holds the document whole.
        std::string saved;
        EXPECT_TRUE(eventually(
            [&] { return (saved = editor.saved()) == earlier + " " + note.text + "\n"; }, 10s))
            << saved;
    }
}

}  // namespace
}  // namespace velmora::text_insertion
