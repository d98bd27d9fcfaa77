// Insertion when things go wrong underneath it: a program that applies the note but answers
// past the bound of every accessibility call, the accessibility helper killed while the program
// still holds its answer, and the helper killed again and again. The note must be in the field
// once, and the answer must say what happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_output.h"
#include "desktop/support/eventually.h"
#include "desktop/target_app/target_app_client.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "platform/linux/atspi/atspi_apartment.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TargetApp;

const std::string kNote = "Klinički nalaz: šđčćž ŠĐČĆŽ";
// Past the bound of every accessibility call, so the call that set the note fails although the
// program took it.
constexpr auto kHold = platform::atspi::kAtspiCallTimeout + 1500ms;

// The accessibility helper this process runs now; none while it is down.
std::optional<pid_t> running_helper() {
    const auto helper = std::filesystem::canonical(VELMORA_ATSPI_HELPER);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto after_name = line.rfind(')');
        if (after_name == std::string::npos) {
            continue;
        }
        char state = 0;
        long parent = 0;
        std::istringstream rest(line.substr(after_name + 1));
        rest >> state >> parent;
        std::error_code error;
        if (parent == ::getpid() && state != 'Z' &&
            std::filesystem::read_symlink(entry.path() / "exe", error) == helper) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return std::nullopt;
}

// One field of the target program.
struct Field {
    std::string name;             // "entry" or "notes"
    std::string accessible_name;  // as the monitor finds it
};
const Field kEntry{"entry", "Entry field"};
const Field kNotes{"notes", "Notes field"};

// The command's answer as the page would show it.
class InsertionRecoveryTest : public ::testing::Test, protected InsertionHarness {
  protected:
    // The program's own log lines beside the helper's, with the test's artifacts.
    static void SetUpTestSuite() { logging::enable_log_output_from_environment(); }

    // Focuses the field as a user clicking into it would, until the monitor has stored it; a
    // program's accessibility bridge drops the events it sends before it has learnt who listens.
    bool focus_until_stored(const Field& field) {
        const std::string other = field.name == "entry" ? "notes" : "entry";
        for (int attempt = 0; attempt < 50; ++attempt) {
            app.focus(other);
            app.focus(field.name);
            if (eventually([&] { return stored_field_is(field.accessible_name); }, 500ms)) {
                return true;
            }
        }
        return false;
    }
    std::string text_of(const Field& field) {
        const auto fields = app.fields();
        return field.name == "entry" ? fields.entry : fields.notes;
    }
    void kill_helper() {
        const auto helper = running_helper();
        ASSERT_TRUE(helper) << "no accessibility helper is running";
        ASSERT_EQ(::kill(*helper, SIGKILL), 0);
    }

    TargetApp app;
    FocusMonitor monitor{backend.automation, store, real_clock()};
};

struct HeldCase {
    const char* label;
    Field field;
    // The helper is killed while the program holds its answer.
    bool kill_helper;
};

TEST_F(InsertionRecoveryTest, ANoteAnsweredLateGoesInOnceAndIsReportedInserted) {
    const std::vector<HeldCase> cases = {
        {"one-line field, answered past the bound", kEntry, false},
        {"multi-line field, answered past the bound", kNotes, false},
        {"one-line field, helper killed meanwhile", kEntry, true},
        {"multi-line field, helper killed meanwhile", kNotes, true},
    };
    monitor.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.set("entry", "");
        app.set("notes", "");
        app.set(c.field.name, "Pacijent");
        ASSERT_TRUE(focus_until_stored(c.field));
        app.hold_next_change(c.field.name, kHold);

        auto answer = std::async(std::launch::async, [&] { return append(kNote); });
        app.wait_until_holding();
        if (c.kill_helper) {
            kill_helper();
        }

        EXPECT_EQ(said(answer.get()), "Text inserted successfully");
        EXPECT_EQ(text_of(c.field), "Pacijent " + kNote);
    }
}

struct SilentCase {
    const char* label;
    Field field;
    // How long the program stays silent after it applied the note.
    std::chrono::milliseconds hold;
    // What the answer may start with.
    std::vector<std::string> answers;
};

// A program that applies the note and then stays silent past the bound of the change and of
// the read-back after it: the note is never typed as well. Silent within the read-back's whole
// bound, it is confirmed late; silent to its end, the change is answered as not confirmed (15 s
// ends about when the read-back does: either answer is true then).
TEST_F(InsertionRecoveryTest, AProgramSilentPastTwoBoundsGetsTheNoteOnce) {
    const std::vector<SilentCase> cases = {
        {"one-line field, silent 6 s", kEntry, 6s, {"Text inserted successfully"}},
        {"multi-line field, silent 6 s", kNotes, 6s, {"Text inserted successfully"}},
        {"one-line field, silent 15 s",
         kEntry,
         15s,
         {"Text inserted successfully",
          "error: Failed to append text: Value change could not be confirmed"}},
    };
    monitor.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        app.set("entry", "");
        app.set("notes", "");
        app.set(c.field.name, "Pacijent");
        ASSERT_TRUE(focus_until_stored(c.field));
        app.hold_next_change(c.field.name, c.hold);

        auto answered = std::async(std::launch::async, [&] { return said(append(kNote)); });
        app.wait_until_holding();
        const auto answer = answered.get();

        EXPECT_TRUE(std::ranges::any_of(c.answers, [&](const std::string& start) {
            return answer.starts_with(start);
        })) << answer;
        // Once the program answers again, the note is there once, and nothing was typed.
        EXPECT_TRUE(eventually([&] { return text_of(c.field) == "Pacijent " + kNote; }, 20s))
            << text_of(c.field);
        // The next case is another dictation, not the page's retry.
        std::this_thread::sleep_for(11s);
    }
}

TEST_F(InsertionRecoveryTest, AfterEachDeathOfTheHelperTheMonitorAndInsertionWorkAgain) {
    monitor.start();
    app.set("entry", "");
    app.set("notes", "");
    ASSERT_TRUE(focus_until_stored(kEntry));
    for (int death = 1; death <= 3; ++death) {
        SCOPED_TRACE("death " + std::to_string(death));
        kill_helper();
        // The monitor follows the focus to the other field, through a new helper.
        const Field& field = death % 2 == 1 ? kNotes : kEntry;
        ASSERT_TRUE(focus_until_stored(field));
        const std::string before = text_of(field);

        EXPECT_EQ(said(append("bez tegoba " + std::to_string(death))),
                  "Text inserted successfully");
        const std::string expected =
            (before.empty() ? "" : before + " ") + "bez tegoba " + std::to_string(death);
        EXPECT_EQ(text_of(field), expected);
    }
}

}  // namespace
}  // namespace velmora::text_insertion
