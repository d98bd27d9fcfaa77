// The user typed in a field of one program, then clicked into another program's window and
// dictated: the note goes to the window the user is in now, never to the field left behind.
// Real windows, real pointer clicks; the fields are judged by what their programs hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/gtk4_target/gtk4_target_client.h"
#include "desktop/support/eventually.h"
#include "desktop/support/spawned_program.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "support/command_output.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using test_support::output_of;
using testing::eventually;
using testing::Gtk4Editor;
using testing::SpawnedProgram;
using testing::TargetApp;

const std::string kNote =
    "Anamneza: Glavobolja dva dana, bez mučnine. \n\nKlinički nalaz: Pritisak 120/80, "
    "neurološki uredan. \n\nPredlog terapije: Nije navedeno.";
constexpr int kDictations = 10;
// Where the second program's window is put, beside the first one's (at the screen's corner).
constexpr int kSecondWindowX = 700;
constexpr int kSecondWindowY = 100;

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A number of xdotool's shell output ("X=12").
int shell_value(const std::string& output, const std::string& key) {
    std::smatch found;
    if (!std::regex_search(output, found, std::regex("(^|\\n)" + key + "=(\\d+)"))) {
        throw std::runtime_error("no " + key + " in: " + output);
    }
    return std::stoi(found[2]);
}

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Geometry geometry_of(unsigned long window) {
    const auto shell = output_of("xdotool getwindowgeometry --shell " + std::to_string(window));
    return {shell_value(shell, "X"), shell_value(shell, "Y"), shell_value(shell, "WIDTH"),
            shell_value(shell, "HEIGHT")};
}

unsigned long window_named(const std::string& name) {
    const auto found = output_of("xdotool search --sync --name '^" + name + "$' | head -1");
    return std::stoul(found);
}

// A user's click at (x, y) into `window`. No window manager runs in the session: the test gives
// the window the keyboard focus first, as a click-to-focus window manager does.
void click_as_a_user(unsigned long window, int x, int y) {
    run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    run("xdotool windowfocus --sync " + std::to_string(window));
    run("xdotool click 1");
}

// An X program the accessibility bus knows nothing of, for one test.
class UnreadableProgram {
  public:
    UnreadableProgram()
        : program_(
              {"xmessage", "-title", "Velmora unreadable", "-geometry",
               "400x200+" + std::to_string(kSecondWindowX) + "+" + std::to_string(kSecondWindowY),
               "-buttons", "", "Karton"}),
          window_(window_named("Velmora unreadable")) {}
    unsigned long window() const { return window_; }

  private:
    SpawnedProgram program_;
    unsigned long window_ = 0;
};

class WindowChangeTest : public ::testing::Test, protected InsertionHarness {
  protected:
    void SetUp() override {
        first.set("entry", "Pacijent");
        first.set("notes", "");
        first_window = window_named("Velmora target");
        monitor.start();
    }

    // The user clicks into the first program's one-line field and types there, as far as the
    // monitor is concerned: until it has stored that field.
    bool click_into_the_first_field() {
        const auto at = geometry_of(first_window);
        return eventually([&] {
            click_as_a_user(first_window, at.x + at.width / 2, at.y + 12);
            return eventually([&] { return stored_field_is("Entry field"); }, 1s);
        });
    }
    // The user takes a moment before dictating; the program gets no more than that to follow.
    void moment_before_dictating() {
        (void)eventually([&] { return !stored_field_is("Entry field"); }, 3s);
    }

    FocusMonitor monitor{backend.automation, store, real_clock()};
    TargetApp first;
    unsigned long first_window = 0;
};

// GTK 4.8 tells of its window's activation only, not of the focus of its text view, and shows
// the view as sensitive, not enabled.
TEST_F(WindowChangeTest, TheNoteGoesToTheGtk4EditorTheUserClickedInto) {
    Gtk4Editor editor;
    editor.set("Karton:");
    run("xdotool windowmove --sync " + std::to_string(editor.window()) + " " +
        std::to_string(kSecondWindowX) + " " + std::to_string(kSecondWindowY));
    const auto at = geometry_of(editor.window());
    std::string document = "Karton:";
    for (int dictation = 1; dictation <= kDictations; ++dictation) {
        SCOPED_TRACE("dictation " + std::to_string(dictation));
        ASSERT_TRUE(click_into_the_first_field());
        click_as_a_user(editor.window(), at.x + at.width / 2, at.y + at.height / 2);
        ASSERT_TRUE(eventually([&] {
            const auto state = editor.state();
            return state.active && state.focused;
        }));
        moment_before_dictating();

        const auto answer = append(kNote);

        EXPECT_TRUE(answer && answer->starts_with("Text inserted successfully")) << said(answer);
        document += " " + kNote;
        std::string shown;
        EXPECT_TRUE(eventually([&] { return (shown = editor.state().text) == document; }, 10s))
            << shown;
        const auto fields = first.fields();
        EXPECT_EQ(fields.entry, "Pacijent");
        EXPECT_EQ(fields.notes, "");
    }
}

TEST_F(WindowChangeTest, AWindowThatCannotBeReadTakesNoNoteAndTheFieldLeftStaysAsItWas) {
    UnreadableProgram unreadable;
    const auto at = geometry_of(unreadable.window());
    for (int dictation = 1; dictation <= kDictations; ++dictation) {
        SCOPED_TRACE("dictation " + std::to_string(dictation));
        ASSERT_TRUE(click_into_the_first_field());
        click_as_a_user(unreadable.window(), at.x + at.width / 2, at.y + at.height / 2);
        ASSERT_TRUE(eventually([&] {
            return output_of("xdotool getwindowfocus") ==
                   std::to_string(unreadable.window()) + "\n";
        }));
        moment_before_dictating();

        const auto answer = append(kNote);

        // An honest failure: the page puts the note on the clipboard.
        EXPECT_EQ(said(answer), "error: No focused text element available");
        const auto fields = first.fields();
        EXPECT_EQ(fields.entry, "Pacijent");
        EXPECT_EQ(fields.notes, "");
    }
}

}  // namespace
}  // namespace velmora::text_insertion
