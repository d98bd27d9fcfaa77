#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/background_tasks.h"
#include "app/overlay_state.h"
#include "app/tray_menu.h"
#include "app/window_commands.h"
#include "common/clock.h"
#include "common/log_capture.h"
#include "fakes/fake_shell.h"

namespace velmora::app::testing {

// A fake shell set up as the setup routine leaves it: the overlay flags, the tray with its
// check item, and background tasks that wait in a queue until the test runs them, so the
// order of a handler and its deferred show is the test's to choose.
class AppShellTest : public ::testing::Test {
  protected:
    AppShellTest() {
        app.state().manage(overlay_state);
        shell::TrayIconSpec shape;
        shape.id = "main";
        shape.menu = {
            {"toggle_overlay", "Prikaži Mikrofon", shell::MenuItemKind::Check, true, true}};
        shape.on_icon_event = [this](const shell::TrayIconEvent& event) {
            on_tray_icon_event(app, event);
        };
        auto tray = app.create_tray_icon(std::move(shape));
        check_item = (*tray)->check_item("toggle_overlay");
        app.state().manage(
            std::make_shared<ToggleOverlayMenuItem>(ToggleOverlayMenuItem{check_item}));
        app.on_menu_event([this](const std::string& id) { on_tray_menu_event(app, id); });
        app.state().manage(std::make_shared<BackgroundTasks>(
            [this](std::function<void()> task) { queued.push_back(std::move(task)); }));
        register_window_commands(registry, clock);
        app.clear_journal();
    }

    // Runs a registered command's body as its task would, without the dispatcher.
    shell::CommandResult command(const std::string& name) {
        const auto* definition = registry.find(name);
        EXPECT_NE(definition, nullptr) << name;
        if (definition == nullptr) {
            return std::unexpected(std::string("<not registered>"));
        }
        shell::CommandContext context{app, {}, "overlay"};
        return definition->handler(context);
    }

    // Runs the queued background tasks (and any they queue) in start order.
    void run_tasks() {
        while (!queued.empty()) {
            auto task = std::move(queued.front());
            queued.pop_front();
            task();
        }
    }

    bool visible(const std::string& label) { return app.window(label)->is_visible().value(); }
    shell::Position position(const std::string& label) {
        return app.window(label)->outer_position().value();
    }
    bool checked() { return check_item->is_checked().value(); }

    // The journal lines naming `prefix`, in order.
    std::vector<std::string> journal_of(const std::string& prefix) {
        std::vector<std::string> lines;
        for (const auto& line : app.journal()) {
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    logging::LogCapture log;
    fakes::FakeShell app;
    std::shared_ptr<OverlayState> overlay_state = std::make_shared<OverlayState>();
    std::shared_ptr<shell::CheckMenuItem> check_item;
    std::deque<std::function<void()>> queued;
    VirtualClock clock;
    shell::CommandRegistry registry;
};

}  // namespace velmora::app::testing
