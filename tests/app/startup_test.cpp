/*
 * Runs the application start against a fake shell and checks what it leaves behind: registered
 * state, the tray, log lines, emitted events and the files in the data folder. Tests arrange the
 * fake shell and the services first, then call the fixture's setup(), which runs setup_app and
 * waits for the background tasks, and look at the results afterwards. A tray failure ends the
 * start, whereas a missing overlay, a failed placement or an absent update service is reported and
 * the start goes on.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/overlay_state.h"
#include "app/tray_menu.h"
#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_update_service.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;

// Members are destroyed in reverse order: the runtime first, then the shell that was handed to
// setup_app with it, and the log capture last, so it covers the lives of both.
class StartupTest : public ::testing::Test {
  protected:
    // Failures and the data folder have to be set on app before this call. The default argument is
    // evaluated anew on each call, so no test sees services changed by another.
    shell::Result<void> setup(
        std::shared_ptr<const StartupServices> services = std::make_shared<StartupServices>()) {
        // The icon has 32 x 32 pixels of four bytes each, hence the 4096 bytes.
        auto result = setup_app(app, runtime, std::move(services),
                                shell::Icon{32, 32, std::vector<std::uint8_t>(4096, 0xff)});
        // Joined after a failed setup too, so that the tests read flags, events and log lines when
        // no start-up task is still producing them.
        runtime.join();
        return result;
    }
    logging::LogCapture log;
    fakes::FakeShell app;
    TaskRuntime runtime{2};
};

TEST_F(StartupTest, RegistersStateAndBuildsTheTray) {
    ASSERT_TRUE(setup().has_value());
    ASSERT_NE(app.state().get<OverlayState>(), nullptr);
    EXPECT_TRUE(app.state().get<OverlayState>()->get_auto_show_enabled());
    const auto item = app.state().get<ToggleOverlayMenuItem>();
    ASSERT_NE(item, nullptr);
    // The state entry and the menu item inside it are two pointers, so each is asserted before the
    // check mark is read through them.
    ASSERT_NE(item->item, nullptr);
    EXPECT_TRUE(item->item->is_checked().value());

    const auto tray = app.tray_spec();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Velmora - Voice Transcription Assistant");
    EXPECT_FALSE(tray->menu_on_left_click);
    // Pairs of id and text are compared in menu order, so a moved entry fails as well. The
    // separator has neither and appears as two empty strings.
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& entry : tray->menu)
        items.emplace_back(entry.id, entry.text);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"toggle_overlay", "Prikaži Mikrofon"},
        {"settings", "Podešavanja"},
        {"about", "O Nama"},
        {"", ""},
        {"quit", "Zatvori Velmora"}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(tray->menu[0].kind, shell::MenuItemKind::Check);
    // The mark is checked in the menu the tray was built from as well as on the stored item above;
    // the two have to agree.
    EXPECT_TRUE(tray->menu[0].checked);
    EXPECT_EQ(tray->menu[3].kind, shell::MenuItemKind::Separator);

    for (const char* line : {"Velmora application started", "Initial overlay auto-show state: true",
                             "Created toggle overlay menu item with checked=true",
                             "Stored toggle overlay menu item reference", "System tray initialized",
                             "Overlay window found and configured"}) {
        EXPECT_TRUE(log.has(info, line)) << line;
    }
}

TEST_F(StartupTest, AMissingOverlayIsOnlyLogged) {
    app.remove_window("overlay");
    ASSERT_TRUE(setup().has_value());
    EXPECT_TRUE(log.has(err, "Overlay window not found during setup"));
    EXPECT_NE(app.tray_spec(), std::nullopt);
}

TEST_F(StartupTest, ATrayFailureEndsSetup) {
    // The injected text comes back as setup's error unchanged, with no prefix added.
    app.fail("tray", "no notification area");
    const auto result = setup();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no notification area");
}

TEST_F(StartupTest, QuitEndsTheApplicationWithZero) {
    ASSERT_TRUE(setup().has_value());
    app.click_menu_item("quit");
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(StartupTest, PlacementFailureStillStartsTheFocusMonitor) {
    auto services = std::make_shared<StartupServices>();
    // The lambda below captures this flag by reference. That holds because setup() joins the
    // runtime before it returns, while the flag is still in scope.
    bool monitor_started = false;
    // Only the error text is supplied here; the log line expected below is that text behind the
    // start's own prefix.
    services->position_overlay = [](shell::Shell&) -> shell::Result<void> {
        return std::unexpected(std::string("Overlay window not found"));
    };
    services->start_focus_monitor = [&](shell::Shell&) { monitor_started = true; };
    ASSERT_TRUE(setup(services).has_value());
    EXPECT_TRUE(monitor_started);
    EXPECT_TRUE(log.has(err, "Failed to position window on startup: Overlay window not found"));
    EXPECT_TRUE(log.has(info, "Focused element monitoring started successfully"));
}

// The update check is setup's last start-up task; the service main hands over is what the
// update commands find through the application handle.
TEST_F(StartupTest, RegistersTheUpdateServiceAndRunsTheStartupCheck) {
    // The services hold a bare pointer to the clock, so it has to outlive the start-up tasks that
    // setup() waits for.
    VirtualClock clock;
    auto service = std::make_shared<fakes::FakeUpdateService>(clock);
    auto services = std::make_shared<StartupServices>();
    services->update_service = service;
    services->clock = &clock;
    ASSERT_TRUE(setup(services).has_value());
    // Looked up by the interface type and compared as a pointer: it must be the very object handed
    // over, not another one.
    EXPECT_EQ(app.state().get<update::UpdateService>(), service);
    EXPECT_EQ(service->check_calls(), 1);
    const auto sent = app.emitted();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().event, "startup-update-check-complete");
    EXPECT_TRUE(log.has(info, "🔄 [STARTUP] Background update check completed"));
}

TEST_F(StartupTest, WithoutAnUpdateServiceTheStartupCheckReportsAFailureAndGoesOn) {
    ASSERT_TRUE(setup().has_value());
    // Stays empty if the event was never sent, which the assertion below tells apart from a
    // payload without content. If it were sent twice, the last payload would be kept.
    std::optional<json::Json> failure;
    for (const auto& sent : app.emitted()) {
        if (sent.event == "update-startup-failure") {
            failure = sent.payload;
        }
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ((*failure)["error_category"], "general");
    // rfind from position 0 can match only at the very start, so a result of 0 means the message
    // has this prefix. The reason after it is left open.
    EXPECT_EQ((*failure)["error_message"].get<std::string>().rfind(
                  "General error: Failed to get updater: ", 0),
              0u);
    EXPECT_EQ(app.emitted().back().event, "startup-update-check-complete");
}

// A temporary file is removed when its ending is ".tmp-" plus six letters or digits and the file
// it belongs to has a lock file beside it. The ending follows either the full name or the name
// without ".json". So settings.json.tmp-a1b2c3 and settings.tmp-Q9w8E7 go, while
// settings.json.tmp-abc (three characters) and device_settings.json.tmp-Abc12 (five) stay.
// notes.json.tmp-abcdef stays too, as there is no notes.json.lock.
TEST_F(StartupTest, LeftoversOfSavesCutShortAreRemovedAtStart) {
    testing_support::TempFolder temp;
    const auto folder = temp.path() / "com.halvorn.app";
    std::filesystem::create_directories(folder);
    app.set_app_data_dir(folder);
    // Earlier runs saved these files, each under its lock, whose lock file stays beside it; and
    // a file that a writer nothing at start knows of saved the same way.
    for (const char* name :
         {"settings.json", "user_session.json", "window_state.json", "device_settings.json"}) {
        std::ofstream(folder / (std::string(name) + ".lock"));
    }
    const auto notes = folder / "clinic_notes.json";
    {
        // The inner block releases the lock before the start runs, so no save of this file is
        // under way by then.
        std::lock_guard guard(file_lock(notes));
        ASSERT_TRUE(write_file_atomically(notes, "{}"));
    }
    // Both namings of temporary files, beside any of them.
    const std::vector<std::string> leftovers = {
        "settings.json.tmp-a1b2c3",     "settings.tmp-Q9w8E7",
        "user_session.json.tmp-0ab0cd", "window_state.json.tmp-XyZ123",
        "device_settings.tmp-mNoPqR",   "window_state.tmp-abcdef",
        "clinic_notes.json.tmp-Ab12Cd",
    };
    // The files themselves, files set aside, and names no save of ours makes.
    std::vector<std::string> kept = {
        "settings.json",
        "user_session.json",
        "clinic_notes.json",
        "settings.json.corrupt-1700000000",
        "notes.json.tmp-abcdef",
        "settings.json.tmp-abc",
        "device_settings.json.tmp-Abc12",
    };
    for (const auto& name : leftovers) {
        // Cut off in the middle of a string, as an interrupted write would leave it.
        std::ofstream(folder / name) << "{\"half";
    }
    for (const auto& name : kept) {
        // This one already exists from the atomic save above.
        if (name != "clinic_notes.json") {
            std::ofstream(folder / name) << "{}";
        }
    }

    ASSERT_TRUE(setup().has_value());

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // Lock files are left out of the comparison, since neither list names them.
        if (!name.ends_with(".lock")) {
            left.push_back(name);
        }
    }
    // A directory iterator promises no order, so both lists are sorted before they are compared.
    std::ranges::sort(left);
    std::ranges::sort(kept);
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(log.has(info, "Removed 7 temporary files of saves cut short"));
}

TEST_F(StartupTest, AStartBeforeTheFirstSaveMakesNoDataFolder) {
    testing_support::TempFolder temp;
    app.set_app_data_dir(temp.path() / "com.halvorn.app");
    ASSERT_TRUE(setup().has_value());
    // The search for leftovers must cope with a missing folder and must not create it.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "com.halvorn.app"));
}

}  // namespace
}  // namespace velmora::app
