// The program's setup and window commands on the real GTK shell under Xvfb (1920x1080): where
// the overlay and the windows beside it land as X11 reports them, and focus-loss hiding when
// another X client takes the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "app/overlay_positioning.h"
#include "app/startup.h"
#include "app/state_commands.h"
#include "app/window_commands.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/log_capture.h"
#include "common/task_runtime.h"
#include "desktop/target_app/target_app_client.h"
#include "shell/gtk/gtk_shell_host.h"
#include "shell/gtk/testing/page_probe.h"
#include "support/command_output.h"

namespace velmora {
namespace {

using shell::gtk::testing::run_in_page;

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

// Polls `done` every 100 ms; the minute is only a guard against hanging.
bool eventually(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The shell with the program's real setup and window commands, its loop on a thread of its
// own (the shell's main thread), shared by the whole suite.
class AppShellDesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        capture_ = std::make_unique<logging::LogCapture>();
        std::promise<shell::Shell*> ready;
        auto started = ready.get_future();
        loop_ = std::thread([&ready] {
            const auto context = app::build_app_context();
            shell::CommandRegistry registry;
            app::register_state_commands(registry);
            app::register_window_commands(registry, real_clock());
            TaskRuntime runtime(4);
            app::Dispatcher dispatcher(registry, runtime);
            auto services = std::make_shared<app::StartupServices>();
            services->position_overlay = [](shell::Shell& app) -> shell::Result<void> {
                auto placed = app::position_window_at_bottom(app);
                if (!placed)
                    return std::unexpected(placed.error());
                return {};
            };
            shell::ShellHooks hooks;
            hooks.setup = [&](shell::Shell& app) -> shell::Result<void> {
                auto done = app::setup_app(app, runtime, services, context.default_window_icon);
                ready.set_value(done ? &app : nullptr);
                return done;
            };
            hooks.dispatch = [&dispatcher](shell::Shell& app, shell::CommandCall call) {
                return dispatcher.dispatch_command(app, std::move(call));
            };
            hooks.shutdown = [&runtime](shell::Shell&) { runtime.join(); };
            shell::gtk::GtkShellHost host;
            auto outcome = host.run(context, std::move(hooks));
            if (!outcome) {
                std::fprintf(stderr, "shell did not run: %s\n", outcome.error().c_str());
            }
        });
        app_ = started.get();
        if (app_ != nullptr) {
            for (const auto* label : {"overlay", "help", "recording-status", "settings"}) {
                wait_for_page(label);
            }
        }
    }

    // A script run while the first page load replaces the blank document is lost with it,
    // so wait until each page has run its module before talking to it.
    static void wait_for_page(std::string_view label) {
        eventually([&] {
            const auto ready = run_in_page(window(label),
                                           "return document.readyState === 'complete' && "
                                           "!!document.body?.className.startsWith('window-');");
            return ready && *ready == "true";
        });
    }

    static void TearDownTestSuite() {
        if (app_ != nullptr) {
            app_->exit(0);
        }
        loop_.join();
        capture_.reset();
    }

    void SetUp() override { ASSERT_NE(app_, nullptr) << "the GTK shell did not start"; }

    static shell::Window& window(std::string_view label) { return *app_->window(label); }

    // Runs `body` in the page once its module script has set the body class.
    static json::Json in_page(std::string_view label, const std::string& body) {
        const std::string wait_for_entry = R"(
            for (let i = 0; i < 600 && !document.body?.className.startsWith('window-'); i++) {
                await new Promise((r) => setTimeout(r, 100));
            }
        )";
        auto answer = run_in_page(window(label), wait_for_entry + body);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? json::Json::parse(*answer) : json::Json();
    }

    // Calls a command through the page's bridge as the page itself would; answers
    // {ok, value} once the native side settles it.
    static json::Json call_from_page(std::string_view label, std::string_view command,
                                     const json::Json& args = json::Json::object()) {
        static int next_id = 910000;
        const int id = ++next_id;
        const auto message =
            std::to_string(id) + "\n" + std::string(command) + "\n" + json::compact(args);
        return in_page(label, R"(
            const hooks = (window.__VELMORA__ ??= { answer() {}, event() {} });
            return await new Promise((resolve) => {
                const previous = hooks.answer;
                hooks.answer = (id, ok, value) => {
                    if (id !== )" +
                                  std::to_string(id) + R"() return previous(id, ok, value);
                    hooks.answer = previous;
                    resolve({ ok, value });
                };
                window.webkit.messageHandlers.velmora.postMessage()" +
                                  json::compact(json::Json(message)) + R"();
            });)");
    }

    static json::Json ok(const std::string& text) { return {{"ok", true}, {"value", text}}; }

    static bool visible(std::string_view label) {
        return window(label).is_visible().value_or(false);
    }

    static inline std::thread loop_;
    static inline shell::Shell* app_ = nullptr;
    static inline std::unique_ptr<logging::LogCapture> capture_;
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
    // Let the X server hand the focus over before the other client asks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    testing::TargetApp other_client;  // presents its own window and takes the focus
    EXPECT_TRUE(eventually([] { return !visible("settings"); }));
    EXPECT_TRUE(capture_->has(spdlog::level::info, "Settings window lost focus, hiding window"));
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
