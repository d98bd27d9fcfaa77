/*
 * Pins down the JSON text of a saved window state and the behaviour of the commands that save and
 * restore it. The format tests call the serializer, the parser and the age function directly. The
 * command tests arrange a fake overlay window, the auto-show flag and a clock through the shell
 * fixture, issue a command, and then check the file on disk, the window journal and the log. A
 * successful restore deletes the file, so a restore test first saves or writes one.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_shell_fixture.h"
#include "common/atomic_file.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

namespace fs = std::filesystem;

// The whole text is compared, so member order, line breaks and the missing final newline are part
// of the format. A default state writes its absent position and size as null rather than leaving
// them out.
TEST(WindowStateFormatTest, WritesTheFiveMembersInOrderWithTwoSpaceIndent) {
    const WindowState state{shell::Position{-862, 904}, shell::Size{196, 106}, true, false,
                            1700000000};
    EXPECT_EQ(serialize_window_state(state),
              "{\n"
              "  \"overlay_position\": [\n"
              "    -862,\n"
              "    904\n"
              "  ],\n"
              "  \"overlay_size\": [\n"
              "    196,\n"
              "    106\n"
              "  ],\n"
              "  \"overlay_visible\": true,\n"
              "  \"auto_show_enabled\": false,\n"
              "  \"last_saved\": 1700000000\n"
              "}");
    EXPECT_EQ(serialize_window_state(WindowState{}),
              "{\n"
              "  \"overlay_position\": null,\n"
              "  \"overlay_size\": null,\n"
              "  \"overlay_visible\": true,\n"
              "  \"auto_show_enabled\": true,\n"
              "  \"last_saved\": 0\n"
              "}");
}

// A null position and an absent size come back as nullopt, while a missing overlay_visible or
// last_saved makes the whole text unreadable. The unknown member version is skipped, but
// overlay_visible given twice is an error.
TEST(WindowStateFormatTest, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<WindowState> expected;  // none: unreadable
        std::string error_part;
    };
    const WindowState full{shell::Position{862, 904}, shell::Size{196, 106}, false, true, 42};
    // The number rows sit at the edges of the types. For a position, -2147483648 is accepted as
    // INT32_MIN, while 2147483648 is one past the largest 32-bit signed value and is refused. A
    // size takes no negative number, and last_saved runs up to 18446744073709551615, which is
    // UINT64_MAX. The array form carries the same five values by place instead of by name, in the
    // order in which the serializer writes them.
    const std::vector<Case> cases = {
        {"round_trip", serialize_window_state(full), full, ""},
        {"any_order_extra_member",
         R"({"last_saved":42,"version":3,"auto_show_enabled":true,"overlay_visible":false,)"
         R"("overlay_size":[196,106],"overlay_position":[862,904]})",
         full, ""},
        {"null_position_missing_size",
         R"({"overlay_position":null,"overlay_visible":true,"auto_show_enabled":false,"last_saved":7})",
         WindowState{std::nullopt, std::nullopt, true, false, 7}, ""},
        {"array_form", R"([[862,904],[196,106],false,true,42])", full, ""},
        {"negative_position",
         R"({"overlay_position":[-5,-2147483648],"overlay_visible":true,)"
         R"("auto_show_enabled":true,"last_saved":18446744073709551615})",
         WindowState{shell::Position{-5, INT32_MIN}, std::nullopt, true, true, UINT64_MAX}, ""},
        {"missing_visible", R"({"auto_show_enabled":true,"last_saved":1})", std::nullopt,
         "missing field `overlay_visible`"},
        {"missing_last_saved", R"({"overlay_visible":true,"auto_show_enabled":true})", std::nullopt,
         "missing field `last_saved`"},
        {"member_twice",
         R"({"overlay_visible":true,"overlay_visible":false,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "overlay_visible"},
        {"wrong_type_visible",
         R"({"overlay_visible":"yes","auto_show_enabled":true,"last_saved":1})", std::nullopt,
         "expected a boolean"},
        {"negative_last_saved",
         R"({"overlay_visible":true,"auto_show_enabled":true,"last_saved":-1})", std::nullopt,
         "u64"},
        {"size_out_of_range",
         R"({"overlay_size":[-1,5],"overlay_visible":true,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "u32"},
        {"position_out_of_range",
         R"({"overlay_position":[2147483648,0],"overlay_visible":true,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "i32"},
        {"position_one_element",
         R"({"overlay_position":[1],"overlay_visible":true,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "invalid length 1, expected a tuple of size 2"},
        {"position_three_elements",
         R"({"overlay_position":[1,2,3],"overlay_visible":true,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "invalid length 3"},
        {"position_not_array",
         R"({"overlay_position":"here","overlay_visible":true,"auto_show_enabled":true,"last_saved":1})",
         std::nullopt, "expected a tuple of size 2"},
        {"not_json", "{", std::nullopt, "line 1"},
        {"trailing_text", R"({"overlay_visible":true,"auto_show_enabled":true,"last_saved":1} x)",
         std::nullopt, "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_window_state(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
        }
    }
}

// The first argument is the present time and the second the time of the save. Both are unsigned,
// so 100 - 101 would wrap round to a huge number; the result is held at 0 instead, even for 0
// against UINT64_MAX.
TEST(WindowStateFormatTest, AgeOfASaveFromTheFutureIsZero) {
    EXPECT_EQ(seconds_since_saved(100, 40), 60u);
    EXPECT_EQ(seconds_since_saved(100, 100), 0u);
    EXPECT_EQ(seconds_since_saved(100, 101), 0u);
    EXPECT_EQ(seconds_since_saved(0, UINT64_MAX), 0u);
}

class WindowStateCommandTest : public testing::AppShellTest {
  protected:
    WindowStateCommandTest() {
        // The process id keeps test processes running side by side apart, and the test name keeps
        // the tests within one process apart.
        folder = fs::temp_directory_path() /
                 ("velmora-window-state-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, since a stale state
        // file would change what restore finds.
        fs::remove_all(folder);
        // The inner folder is not created here: saving has to create it, and tests that write the
        // file by hand create it first.
        app.set_app_data_dir(folder / "com.halvorn.app");
    }
    ~WindowStateCommandTest() override { fs::remove_all(folder); }
    fs::path file() { return folder / "com.halvorn.app" / "window_state.json"; }
    std::string contents() { return read_whole_file(file()).value(); }

    fs::path folder;
};

TEST_F(WindowStateCommandTest, SaveWritesTheOverlayAndTheFlag) {
    ASSERT_TRUE(app.window("overlay")->set_position({862, 904}).has_value());
    ASSERT_TRUE(app.window("overlay")->show().has_value());
    EXPECT_EQ(command("save_window_state").value(), json::Json("Window state saved successfully"));
    // The test sets neither the size nor the time: 196 by 106 is the size of the fixture's overlay
    // and 1700000000 the second at which its clock stands.
    EXPECT_EQ(contents(), serialize_window_state({shell::Position{862, 904}, shell::Size{196, 106},
                                                  true, true, 1700000000}));
    for (const char* line : {"🔄 [WINDOW_STATE] Saving window state before update...",
                             "🔄 [WINDOW_STATE] Saved overlay position: (862, 904)",
                             "🔄 [WINDOW_STATE] Saved overlay size: (196x106)",
                             "🔄 [WINDOW_STATE] Saved overlay visibility: true",
                             "🔄 [WINDOW_STATE] Saved auto-show state: true",
                             "🔄 [WINDOW_STATE] ✅ Window state saved successfully"}) {
        EXPECT_TRUE(log.has(info, line)) << line;
    }
    // Written through a temporary file: nothing else is left in the folder but the file's lock.
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "window_state.json" || name == "window_state.json.lock") << name;
    }
}

// A part that cannot be read falls back by itself instead of failing the save. The unreadable
// position becomes null and the unreadable visibility becomes true, though this test did not show
// the overlay, while the size and the flag keep their real values.
TEST_F(WindowStateCommandTest, SaveWithoutAnOverlayOrUnreadableParts) {
    app.fail("overlay.outer_position");
    app.fail("overlay.is_visible");
    overlay_state->set_auto_show_enabled(false);
    ASSERT_TRUE(command("save_window_state").has_value());
    const auto saved = parse_window_state(contents()).value();
    EXPECT_EQ(saved.overlay_position, std::nullopt);
    EXPECT_EQ(saved.overlay_size, (shell::Size{196, 106}));
    EXPECT_TRUE(saved.overlay_visible);
    EXPECT_FALSE(saved.auto_show_enabled);

    // Without the window there is no geometry at all, so both parts are null and visibility again
    // falls back to true. The auto-show flag does not come from the window and stays false.
    app.remove_window("overlay");
    ASSERT_TRUE(command("save_window_state").has_value());
    EXPECT_EQ(contents(),
              serialize_window_state({std::nullopt, std::nullopt, true, false, 1700000000}));
}

TEST_F(WindowStateCommandTest, SaveFailures) {
    app.fail("app_data_dir", "no home");
    EXPECT_EQ(command("save_window_state").error(), "Failed to get app data directory: no home");
    app.clear_failures();

    // The folder's place is taken by a file: the folder cannot be created.
    fs::create_directories(folder);
    std::ofstream(folder / "com.halvorn.app") << "x";
    const auto answer = command("save_window_state");
    ASSERT_FALSE(answer.has_value());
    // rfind with start 0 can match at the beginning of the text and nowhere else, so this is a
    // prefix check. What follows the prefix is left open.
    EXPECT_EQ(answer.error().rfind("Failed to create app data directory: ", 0), 0u)
        << answer.error();
}

TEST_F(WindowStateCommandTest, SaveThenRestoreAppliesAndDeletesTheFile) {
    ASSERT_TRUE(app.window("overlay")->set_position({-300, 904}).has_value());
    overlay_state->set_auto_show_enabled(false);
    ASSERT_TRUE(command("save_window_state").has_value());

    // Position, visibility and flag are moved away from what was saved, so the checks below hold
    // because restore put them back.
    ASSERT_TRUE(app.window("overlay")->set_position({1, 1}).has_value());
    ASSERT_TRUE(app.window("overlay")->show().has_value());
    overlay_state->set_auto_show_enabled(true);
    app.clear_journal();
    clock.advance(std::chrono::seconds(5));

    EXPECT_EQ(command("restore_window_state").value(),
              json::Json("Window state restored successfully"));
    EXPECT_EQ(position("overlay"), (shell::Position{-300, 904}));
    EXPECT_FALSE(visible("overlay"));
    EXPECT_FALSE(overlay_state->get_auto_show_enabled());
    EXPECT_FALSE(checked());
    EXPECT_TRUE(journal_of("emit").empty());  // no overlay-toggle on restore
    EXPECT_FALSE(fs::exists(file()));
    for (const char* line : {"🔄 [WINDOW_STATE] Loaded window state from 5 seconds ago",
                             "🔄 [WINDOW_STATE] ✅ Restored overlay position: (-300, 904)",
                             "🔄 [WINDOW_STATE] ✅ Restored overlay size: (196x106)",
                             "🔄 [WINDOW_STATE] ✅ Restored overlay visibility: hidden",
                             "🔄 [WINDOW_STATE] ✅ Restored auto-show state: false",
                             "🔄 [WINDOW_STATE] ✅ Cleaned up window state file"}) {
        EXPECT_TRUE(log.has(info, line)) << line;
    }

    EXPECT_EQ(command("restore_window_state").value(), json::Json("No window state to restore"));
    EXPECT_TRUE(log.has(info, "🔄 [WINDOW_STATE] No window state file found, using defaults"));
}

// Parts without a value are left as they are: with a null position and no size, no setter of the
// overlay is called, while the visibility is still applied. The time 1800000000 lies after the
// fixture's 1700000000, so the age is given as 0 seconds.
TEST_F(WindowStateCommandTest, RestoreOfPartialOrFutureState) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << R"({"overlay_position":null,"overlay_visible":true,)"
                             R"("auto_show_enabled":true,"last_saved":1800000000})";
    ASSERT_TRUE(app.window("overlay")->set_position({3, 4}).has_value());
    app.clear_journal();
    ASSERT_TRUE(command("restore_window_state").has_value());
    EXPECT_EQ(journal_of("overlay.set_"), std::vector<std::string>{});
    EXPECT_TRUE(visible("overlay"));
    EXPECT_TRUE(log.has(info, "🔄 [WINDOW_STATE] Loaded window state from 0 seconds ago"));
}

TEST_F(WindowStateCommandTest, UnreadableFileStaysAndEveryRestoreFails) {
    fs::create_directories(file().parent_path());
    const std::string text = R"({"auto_show_enabled":true,"last_saved":1})";
    std::ofstream(file()) << text;
    // The second round shows that the first left the file alone: had it been deleted, the answer
    // would be a success with nothing to restore.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto answer = command("restore_window_state");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().rfind("Failed to parse window state: missing field "
                                       "`overlay_visible`",
                                       0),
                  0u)
            << answer.error();
        EXPECT_EQ(contents(), text);
    }
    EXPECT_TRUE(overlay_state->get_auto_show_enabled());
}

// Position, size and show are tried one after another, and a failure of one does not keep the next
// from being tried. The command still succeeds and the file is still deleted, so a later restore
// does not try the same state again.
TEST_F(WindowStateCommandTest, WindowFailuresWhileApplyingAreWarningsOnly) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << serialize_window_state(
        {shell::Position{1, 2}, shell::Size{3, 4}, true, true, 1});
    app.fail("overlay.set_position", "a");
    app.fail("overlay.set_size", "b");
    app.fail("overlay.show", "c");
    EXPECT_EQ(command("restore_window_state").value(),
              json::Json("Window state restored successfully"));
    EXPECT_TRUE(log.has(warn, "🔄 [WINDOW_STATE] Failed to restore overlay position: a"));
    EXPECT_TRUE(log.has(warn, "🔄 [WINDOW_STATE] Failed to restore overlay size: b"));
    EXPECT_TRUE(log.has(warn, "🔄 [WINDOW_STATE] Failed to show overlay window: c"));
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace velmora::app
