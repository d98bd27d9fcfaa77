/*
 * Starts one in-process GTK shell for the whole suite, with the same commands and setup_app call
 * the program uses, and gives the tests short ways to reach its windows and pages. Commands are
 * issued from a page, so they travel the route a real click would take. As the shell is shared,
 * what one test leaves shown or hidden is what the next one finds.
 */
#pragma once

// The shell with the program's real setup and window commands, shared by the whole suite.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "app/overlay_positioning.h"
#include "app/startup.h"
#include "app/state_commands.h"
#include "app/window_commands.h"
#include "common/clock.h"
#include "common/json.h"
#include "desktop/support/in_process_shell.h"

namespace velmora {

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
                // The placement answers with a value the startup service has no use for, so just
                // its error is passed on.
                auto placed = app::position_window_at_bottom(app);
                if (!placed)
                    return std::unexpected(placed.error());
                return {};
            };
            return app::setup_app(app, runtime, services,
                                  app::build_app_context().default_window_icon);
        };
        shell_ = std::make_unique<desktop_testing::InProcessShell>(std::move(setup));
        // Without a started shell there are no pages to wait for. The null app is reported by
        // SetUp, whose fatal assertion keeps each test body from using the missing windows.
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

    // The answer a page gets when a command succeeds with a text.
    static json::Json ok(const std::string& text) { return {{"ok", true}, {"value", text}}; }

    static bool visible(std::string_view label) {
        // A failed query counts as not visible, so a check for a hidden window also passes on an
        // error.
        return window(label).is_visible().value_or(false);
    }

    static inline std::unique_ptr<desktop_testing::InProcessShell> shell_;
};

}  // namespace velmora
