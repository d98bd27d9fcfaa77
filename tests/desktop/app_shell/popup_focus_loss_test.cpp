// Focus-loss hiding of the settings and help windows on the real GTK shell under Xvfb, driven as
// a user drives them (XTest pointer clicks and key presses through xdotool): a list the window
// opens (WebKitGTK shows a `<select>` list as a popup window of its own that takes the keyboard)
// is the window's own, another program taking the focus is a loss.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "desktop/app_shell/app_shell_desktop_test.h"
#include "desktop/target_app/target_app_client.h"
#include "support/command_output.h"

namespace velmora {
namespace {

using desktop_testing::eventually;
using test_support::output_of;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool holds(const Rect& other) const {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
};

// A top-level X window as the X server has it.
struct XWindow {
    std::uint32_t id = 0;
    std::string name;
    std::string program;  // the WM_CLASS pair, shared by a program's windows
    Rect at;
    bool on_screen = false;
};

// Every top-level X window, shown or not.
std::vector<XWindow> x_toplevels() {
    const auto tree = output_of("xwininfo -root -children");
    const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)": (\([^)]*\)))re");
    std::vector<XWindow> windows;
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        XWindow window;
        window.id = static_cast<std::uint32_t>(std::stoul((*it)[1], nullptr, 16));
        window.name = (*it)[2];
        window.program = (*it)[3];
        const auto info = output_of("xwininfo -id " + std::to_string(window.id) + " 2>/dev/null");
        const auto number = [&](const std::string& key) {
            std::smatch found;
            return std::regex_search(info, found, std::regex(key + R"(:\s+(-?\d+))"))
                       ? std::stoi(found[1])
                       : 0;
        };
        window.at = {number("Absolute upper-left X"), number("Absolute upper-left Y"),
                     number("Width"), number("Height")};
        window.on_screen = info.find("Map State: IsViewable") != std::string::npos;
        windows.push_back(std::move(window));
    }
    return windows;
}

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Sets the keyboard focus to each window in turn, in one batch of requests, as a window
// manager does (without one, nothing else moves the focus between programs). XCB answers an
// error as a value where Xlib would call the process-wide error handler that GDK owns.
void focus_in_turn(const std::vector<std::uint32_t>& windows) {
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    for (const auto window : windows) {
        xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    // A round trip: the requests have been handled.
    std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()),
                                        nullptr));
}

// How long a step may take on a busy machine before the test gives up on it.
constexpr std::chrono::seconds kWait{20};

void click(int x, int y) {
    output_of("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

void press(const std::string& key) {
    output_of("xdotool key " + key);
}

// A `<select>` of three options put on the window's page, where a click opens its list.
constexpr const char* kListFixture = R"(
    document.getElementById('focus-fixture')?.remove();
    const list = document.createElement('select');
    list.id = 'focus-fixture';
    list.style.cssText = 'position: fixed; left: 20px; top: 80px; width: 200px; height: 32px;' +
        'font-size: 16px; z-index: 100000';
    for (const name of ['Prvi', 'Drugi', 'Treći']) list.add(new Option(name, name));
    document.body.appendChild(list);
    const at = list.getBoundingClientRect();
    return [at.x + at.width / 2, at.y + at.height / 2];)";

using Step = std::function<void()>;

// Steps in turn, each as a user takes it or as the test looks at the screen.
struct Case {
    std::string name;
    std::vector<Step> steps;
};

struct Side {
    std::string_view label;
    std::string title;
    std::function<json::Json()> show;
};

// The window as the X server has it: the program's window at the shell's rectangle.
XWindow x_window_of(shell::Window& window) {
    const auto at = window.outer_position().value();
    const auto size = window.outer_size().value();
    const Rect rect{at.x, at.y, static_cast<int>(size.width), static_cast<int>(size.height)};
    for (const auto& candidate : x_toplevels()) {
        if (candidate.name == "Velmora" && candidate.on_screen && candidate.at.holds(rect) &&
            rect.holds(candidate.at)) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no X window of " << window.label();
    return {};
}

// The list of the fixture, open over the window: another window of the same program, shown
// within the window's rectangle.
std::optional<XWindow> open_list(const XWindow& over) {
    for (const auto& candidate : x_toplevels()) {
        if (candidate.id != over.id && candidate.program == over.program && candidate.on_screen &&
            over.at.holds(candidate.at)) {
            return candidate;
        }
    }
    return std::nullopt;
}

int count_lines(const logging::LogCapture& log, const std::string& text) {
    int count = 0;
    for (const auto& line : log.lines()) {
        count += line.message == text ? 1 : 0;
    }
    return count;
}

// In the suite of the other window tests: the shell starts once per process.
TEST_F(AppShellDesktopTest, ListsOfTheWindowAreItsOwnAndAnotherProgramTakingTheFocusIsALoss) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    testing::TargetApp other;  // another program, with a window that can take the focus
    std::uint32_t other_window = 0;
    for (const auto& candidate : x_toplevels()) {
        other_window = candidate.name == "Velmora target" ? candidate.id : other_window;
    }
    ASSERT_NE(other_window, 0u);

    const std::vector<Side> sides = {
        {"settings", "Settings",
         [] { return call_from_page("overlay", "position_settings_window_centered"); }},
        {"help", "Help", [] { return call_from_page("overlay", "show_help_window"); }},
    };
    for (const auto& side : sides) {
        const std::string label(side.label);
        const std::string hidden_line = side.title + " window lost focus, hiding window";
        const std::string skipped_line =
            side.title + " window shown or focused again, skipping focus loss handling";
        XWindow ours;
        json::Json fixture;
        std::optional<XWindow> list;

        // The window at the user's hands: shown, holding the focus, with a list on its page.
        const Step open_window = [&] {
            ASSERT_EQ(side.show()["ok"], true);
            ASSERT_TRUE(eventually([&] { return visible(label); }));
            ours = x_window_of(window(label));
            focus_in_turn({ours.id});
            ASSERT_TRUE(
                eventually([&] { return in_page(label, "return document.hasFocus();") == true; }));
            fixture = in_page(label, kListFixture);
            ASSERT_TRUE(fixture.is_array()) << fixture;
        };
        // The window stays on the screen for a second (the focus-loss delay is 50 ms).
        const auto stays = [&](std::string when) -> Step {
            return [&, when] {
                const int hidden_before = count_lines(shell_->log(), hidden_line);
                for (int look = 0; look < 10; ++look) {
                    EXPECT_TRUE(visible(label)) << when;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                EXPECT_EQ(count_lines(shell_->log(), hidden_line), hidden_before) << when;
            };
        };
        const auto hides = [&](std::string when) -> Step {
            return [&, when] {
                EXPECT_TRUE(eventually([&] { return !visible(label); }, kWait)) << when;
                EXPECT_TRUE(shell_->log().has(spdlog::level::info, hidden_line)) << when;
            };
        };
        const Step list_opens = [&] {
            click(ours.at.x + fixture[0].get<int>(), ours.at.y + fixture[1].get<int>());
            ASSERT_TRUE(eventually([&] { return (list = open_list(ours)).has_value(); }, kWait))
                << "the click opened no list";
        };
        const Step list_closed = [&] {
            ASSERT_TRUE(eventually([&] { return !open_list(ours); }, kWait))
                << "the list stayed open";
        };
        const Step pick_the_middle_row = [&] {
            click(list->at.x + list->at.width / 2, list->at.y + list->at.height / 2);
        };
        const Step picked = [&] {
            EXPECT_EQ(in_page(label, "return document.getElementById('focus-fixture').value;"),
                      "Drugi");
        };
        const Step escape = [] { press("Escape"); };  // the open list holds the keyboard
        const Step other_takes_the_focus = [&] { other.focus("entry"); };
        const Step focus_away_and_back = [&] {
            const int skipped_before = count_lines(shell_->log(), skipped_line);
            focus_in_turn({other_window, ours.id});
            EXPECT_TRUE(eventually(
                [&] { return count_lines(shell_->log(), skipped_line) > skipped_before; }, kWait))
                << "the focus never left";
        };

        const std::vector<Case> cases = {
            {"a list opened and closed by a pick",
             {open_window, list_opens, stays("while the list is open"), pick_the_middle_row,
              list_closed, stays("after the pick"), picked}},
            {"a list closed with Escape, then the focus away and back",
             {list_opens, escape, list_closed, stays("after Escape"), focus_away_and_back,
              stays("after the focus came back")}},
            {"another program takes the focus after a list closed",
             {list_opens, escape, list_closed, other_takes_the_focus,
              hides("after the other program took the focus")}},
            {"another program takes the focus while a list is open",
             {open_window, list_opens, other_takes_the_focus, stays("while the list is open"),
              escape, list_closed, hides("after the list closed")}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(label + ": " + c.name);
            for (const auto& step : c.steps) {
                step();
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora
