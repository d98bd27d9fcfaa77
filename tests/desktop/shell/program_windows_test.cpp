// build/velmora itself under the private session: its four windows as X11 sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "support/command_output.h"

namespace {

namespace fs = std::filesystem;

using velmora::test_support::output_of;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct XWindow {
    std::string id;
    std::string properties;  // xprop output
    std::string info;        // xwininfo output
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
};

int field(const std::string& info, const std::string& name) {
    std::smatch match;
    if (std::regex_search(info, match, std::regex(name + R"(:\s+(-?\d+))"))) {
        return std::stoi(match[1]);
    }
    return -1;
}

// The program's top-level windows by their role (the window label).
std::map<std::string, XWindow> program_windows() {
    std::map<std::string, XWindow> windows;
    const std::regex line(R"((0x[0-9a-f]+) .*\("velmora" "Velmora"\))");
    const auto tree = output_of("xwininfo -root -children");
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        XWindow window;
        window.id = (*it)[1];
        window.properties = output_of("xprop -id " + window.id);
        std::smatch role;
        if (!std::regex_search(window.properties, role,
                               std::regex(R"re(WM_WINDOW_ROLE\(STRING\) = "([^"]+)")re"))) {
            continue;
        }
        window.info = output_of("xwininfo -id " + window.id);
        window.x = field(window.info, "Absolute upper-left X");
        window.y = field(window.info, "Absolute upper-left Y");
        window.width = field(window.info, "Width");
        window.height = field(window.info, "Height");
        window.mapped = window.info.find("Map State: IsViewable") != std::string::npos;
        windows[role[1]] = window;
    }
    return windows;
}

class ProgramWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* session = std::getenv("VELMORA_SESSION_DIR");
        ASSERT_NE(session, nullptr) << "run inside tests/desktop/session.sh";
        work_ = fs::path(session) / "program";
        // The program's log and screenshot are kept with the test's artifacts, where the
        // session keeps them.
        const char* artifacts = std::getenv("VELMORA_ARTIFACT_DIR");
        const fs::path kept = artifacts != nullptr ? fs::path(artifacts) : work_;
        fs::create_directories(kept);
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        log_ = kept / (test + ".velmora.log");
        screenshot_ = kept / (test + ".png");
        fs::create_directories(work_);
        // The subshell records the program's exit status once it ends.
        const auto command = "cd '" + work_.string() +
                             "' && ( '" VELMORA_BINARY_DIR "/velmora' >'" + log_.string() +
                             "' 2>&1 & echo $! >velmora.pid; wait $!; "
                             "echo $? >velmora.status ) >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void TearDown() override {
        if (!fs::exists(work_ / "velmora.status")) {
            stop();
        }
    }

    // Waits (up to a minute, as a guard) until `ready` holds for the program's windows.
    template <typename Ready>
    std::map<std::string, XWindow> wait_for_windows(Ready ready) {
        std::map<std::string, XWindow> windows;
        for (int attempt = 0; attempt < 600; ++attempt) {
            windows = program_windows();
            if (ready(windows)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return windows;
    }

    std::optional<int> stop() {
        const auto pid = read_file(work_ / "velmora.pid");
        std::system(("kill -TERM " + pid + " 2>/dev/null").c_str());
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (fs::exists(work_ / "velmora.status")) {
                const auto status = read_file(work_ / "velmora.status");
                if (!status.empty()) {
                    return std::stoi(status);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::system(("kill -KILL " + pid + " 2>/dev/null").c_str());
        return std::nullopt;
    }

    fs::path work_;
    fs::path log_;
    fs::path screenshot_;
};

TEST_F(ProgramWindowsTest, StartsWithFourWindowsAndShowsOnlyTheOverlay) {
    const auto windows = wait_for_windows([](const std::map<std::string, XWindow>& found) {
        return found.size() == 4 && found.contains("overlay") && found.at("overlay").mapped;
    });
    ASSERT_EQ(windows.size(), 4u) << read_file(log_);

    struct Expected {
        std::string label;
        int width;
        int height;
        bool mapped;
    };
    const Expected expected[] = {
        {"overlay", 196, 106, true},
        {"help", 386, 256, false},
        {"recording-status", 142, 53, false},
        {"settings", 586, 786, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.label);
        ASSERT_TRUE(windows.contains(e.label));
        const auto& window = windows.at(e.label);
        EXPECT_EQ(window.width, e.width);
        EXPECT_EQ(window.height, e.height);
        EXPECT_EQ(window.mapped, e.mapped);
        // A 32-bit (RGBA) visual, so the page's transparent background shows through.
        EXPECT_NE(window.info.find("Depth: 32"), std::string::npos) << window.info;
        // No frame or title bar: Motif hints with the decorations flag set and no decorations.
        EXPECT_NE(window.properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
                  std::string::npos)
            << window.properties;
    }

    const auto& overlay = windows.at("overlay");
    for (const auto* state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(overlay.properties.find(state), std::string::npos) << overlay.properties;
    }
    // Not resizable: the window manager is told that the smallest and largest size are one.
    std::smatch hints;
    ASSERT_TRUE(std::regex_search(
        overlay.properties, hints,
        std::regex(R"(minimum size: (\d+) by (\d+)[\s\S]*maximum size: (\d+) by (\d+))")))
        << overlay.properties;
    EXPECT_EQ(hints[1], hints[3]);
    EXPECT_EQ(hints[2], hints[4]);
    EXPECT_EQ(hints[1], "196");

    // The overlay as the user sees it, kept for the record, once the page has painted (more
    // than a handful of colours where an empty window has one).
    const auto shot = screenshot_;
    const auto crop = std::to_string(overlay.width) + "x" + std::to_string(overlay.height) + "+" +
                      std::to_string(overlay.x) + "+" + std::to_string(overlay.y);
    int colours = 0;
    for (int attempt = 0; attempt < 300 && colours <= 16; ++attempt) {
        std::system(("import -window root -crop " + crop + " '" + shot.string() + "'").c_str());
        const auto counted = output_of("identify -format %k '" + shot.string() + "'");
        colours = counted.empty() ? 0 : std::stoi(counted);
        if (colours <= 16) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_GT(colours, 16) << "the overlay page never painted";

    // A session's end (SIGTERM) ends the loop, runs the shutdown and exits cleanly.
    EXPECT_EQ(stop(), 0) << read_file(log_);
}

}  // namespace
