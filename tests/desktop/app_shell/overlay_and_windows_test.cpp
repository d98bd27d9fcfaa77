// The program's setup and window commands on the real GTK shell under Xvfb (1920x1080): where
// the overlay and the windows beside it land as X11 reports them, and focus-loss hiding when
// another X client takes the focus.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "app/app_config.h"
#include "app/overlay_positioning.h"
#include "app/startup.h"
#include "app/state_commands.h"
#include "app/window_commands.h"
#include "common/clock.h"
#include "common/json.h"
#include "desktop/support/in_process_shell.h"
#include "desktop/target_app/target_app_client.h"
#include "support/command_output.h"

namespace velmora {
namespace {

using desktop_testing::eventually;
using test_support::output_of;

// Every top-level X window's outer rectangle as "WxH+X+Y", straight from the X server.
std::set<std::string> x_toplevel_rectangles() {
    std::set<std::string> rectangles;
    const auto tree = output_of("xwininfo -root -children");
    const std::regex geometry(R"(\s(\d+x\d+\+-?\d+\+-?\d+)\s)");
    for (std::sregex_iterator it(tree.begin(), tree.end(), geometry), end; it != end; ++it) {
        rectangles.insert((*it)[1]);
    }
    return rectangles;
}

std::string rectangle(shell::Size size, shell::Position at) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + "+" +
           std::to_string(at.x) + "+" + std::to_string(at.y);
}

// The shell with the program's real setup and window commands, shared by the whole suite.
class AppShellDesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_testing::ShellSetup setup;
        setup.register_commands = [](shell::CommandRegistry& registry) {
            app::register_state_commands(registry);
            app::register_window_commands(registry, real_clock());
        };
        setup.setup = [](shell::Shell& app, TaskRuntime& runtime) -> shell::Result<void> {
            auto services = std::make_shared<app::StartupServices>();
            services->position_overlay = [](shell::Shell& app) -> shell::Result<void> {
                auto placed = app::position_window_at_bottom(app);
                if (!placed)
                    return std::unexpected(placed.error());
                return {};
            };
            return app::setup_app(app, runtime, services,
                                  app::build_app_context().default_window_icon);
        };
        shell_ = std::make_unique<desktop_testing::InProcessShell>(std::move(setup));
        if (shell_->app() != nullptr) {
            shell_->wait_for_pages();
        }
    }

    static void TearDownTestSuite() { shell_.reset(); }

    void SetUp() override { ASSERT_NE(shell_->app(), nullptr) << "the GTK shell did not start"; }

    static shell::Window& window(std::string_view label) { return shell_->window(label); }
    static json::Json in_page(std::string_view label, const std::string& body) {
        return shell_->in_page(label, body);
    }
    static json::Json call_from_page(std::string_view label, std::string_view command,
                                     const json::Json& args = json::Json::object()) {
        return shell_->call_from_page(label, command, args);
    }

    static json::Json ok(const std::string& text) { return {{"ok", true}, {"value", text}}; }

    static bool visible(std::string_view label) {
        return window(label).is_visible().value_or(false);
    }

    static inline std::unique_ptr<desktop_testing::InProcessShell> shell_;
};

TEST_F(AppShellDesktopTest, StartupPlacesTheOverlayAtTheBottomCentre) {
    const auto size = window("overlay").outer_size();
    ASSERT_TRUE(size.has_value()) << size.error();
    const shell::Position home{static_cast<std::int32_t>((1920 - size->width) / 2),
                               static_cast<std::int32_t>(1080 - size->height - 70)};
    ASSERT_TRUE(eventually(
        [&] { return visible("overlay") && window("overlay").outer_position() == home; }));
    EXPECT_TRUE(x_toplevel_rectangles().contains(rectangle(*size, home)));
}

TEST_F(AppShellDesktopTest, HelpOpensAboveTheOverlay) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    const auto overlay_at = window("overlay").outer_position().value();
    const auto overlay_size = window("overlay").outer_size().value();
    const auto help_size = window("help").outer_size().value();
    const std::int32_t x = overlay_at.x + static_cast<std::int32_t>(overlay_size.width) / 2 -
                           static_cast<std::int32_t>(help_size.width) / 2;
    const std::int32_t y = overlay_at.y - static_cast<std::int32_t>(help_size.height) - 12;

    EXPECT_EQ(
        call_from_page("overlay", "show_help_window"),
        ok("Help window positioned at (" + std::to_string(x) + ", " + std::to_string(y) + ")"));
    EXPECT_TRUE(visible("help"));
    EXPECT_TRUE(x_toplevel_rectangles().contains(rectangle(help_size, {x, y})));
    EXPECT_EQ(call_from_page("overlay", "hide_help_window"), ok("Help window hidden"));
    EXPECT_FALSE(visible("help"));
}

TEST_F(AppShellDesktopTest, SettingsButtonShowsThenHides) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    const auto answer = call_from_page("overlay", "show_settings_window");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"].get<std::string>().rfind("Settings window positioned above at (", 0),
              0u)
        << answer;
    EXPECT_TRUE(visible("settings"));
    const auto at = window("settings").outer_position().value();
    EXPECT_TRUE(
        x_toplevel_rectangles().contains(rectangle(window("settings").outer_size().value(), at)));

    EXPECT_EQ(call_from_page("overlay", "show_settings_window"), ok("Settings window hidden"));
    EXPECT_FALSE(visible("settings"));
}

TEST_F(AppShellDesktopTest, SettingsLosingTheFocusToAnotherClientHidesItself) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    // The overlay page records the events it receives.
    ASSERT_EQ(call_from_page("overlay", "plugin:event|listen",
                             {{"event", "settings-window-closed"}})["ok"],
              true);
    in_page("overlay", R"(
        window.__receivedEvents = [];
        const previous = window.__VELMORA__.event;
        window.__VELMORA__.event = (name, payload) => {
            window.__receivedEvents.push({ name, payload });
            return previous(name, payload);
        };
        return true;)");

    ASSERT_EQ(call_from_page("overlay", "position_settings_window_centered")["ok"], true);
    ASSERT_TRUE(visible("settings"));
    ASSERT_TRUE(window("settings").set_focus().has_value());
    // The X server hands the focus over before the other client asks for it.
    ASSERT_TRUE(
        eventually([] { return in_page("settings", "return document.hasFocus();") == true; }));

    testing::TargetApp other_client;  // presents its own window and takes the focus
    EXPECT_TRUE(eventually([] { return !visible("settings"); }));
    EXPECT_TRUE(
        shell_->log().has(spdlog::level::info, "Settings window lost focus, hiding window"));
    json::Json received;
    EXPECT_TRUE(eventually([&] {
        received = in_page("overlay", "return window.__receivedEvents;");
        return !received.empty();
    }));
    EXPECT_EQ(received,
              (json::Json::array({{{"name", "settings-window-closed"}, {"payload", nullptr}}})));
}

}  // namespace
}  // namespace velmora
