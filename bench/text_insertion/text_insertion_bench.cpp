// Inserting a 1,000-character Serbian note into another process's field: our value path
// against `xdotool type` (its default 12 ms delay) of the same text. Prints the median wall time
// of each, their ratio, and whether both texts read back identical; fails when one does not.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/target_app/target_app_client.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/text_insertion.h"
#include "text_insertion/utf8_code_points.h"

extern char** environ;

namespace {

using namespace velmora;
using Stopwatch = std::chrono::steady_clock;

std::string serbian_note(std::size_t characters) {
    const std::string sentence =
        "Pacijent navodi bol u grudima koji traje dva dana, širi se u levu ruku; "
        "klinički nalaz: šum nad srcem, čujan đ ritam, ćelije ž. ";
    const auto points = text_insertion::utf8_code_points(sentence);
    std::string note;
    for (std::size_t i = 0; i < characters; ++i) {
        char32_t c = points[i % points.size()];
        if (i + 1 == characters && c == U' ') {
            c = U'.';
        }
        note += text_insertion::utf8_encode(c);
    }
    return note;
}

bool eventually(const std::function<bool()>& condition) {
    const auto give_up = Stopwatch::now() + std::chrono::seconds(10);
    while (Stopwatch::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int run_xdotool(const std::string& text) {
    std::vector<std::string> words = {"xdotool", "type", "--", text};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const std::string note = serbian_note(1000);
    auto backend = platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    text_insertion::FocusedElementStore store;
    testing::TargetApp app;

    auto prepare = [&] {
        app.set("entry", "");
        app.focus("entry");
        return eventually([&] {
            auto focused = backend.automation->focused_element();
            return focused && (*focused)->name().value_or("") == "Entry field";
        });
    };

    // Each side is timed until it has handed over the whole text; the read-back is checked
    // afterwards, outside the timed span.
    bool identical = true;
    std::vector<double> value_ms;
    for (int run = 0; run < 5; ++run) {
        if (!prepare()) {
            std::fprintf(stderr, "the target field never had the focus\n");
            return 1;
        }
        const auto start = Stopwatch::now();
        auto answer = text_insertion::append_text_to_focused_element(
            {*backend.automation, *backend.keyboard, store, real_clock()}, note);
        value_ms.push_back(
            std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count());
        identical = identical && answer && eventually([&] { return app.fields().entry == note; });
    }

    int xdotool_identical = 0;
    std::vector<double> xdotool_ms;
    for (int run = 0; run < 3; ++run) {
        if (!prepare()) {
            return 1;
        }
        const auto start = Stopwatch::now();
        const int status = run_xdotool(note);
        xdotool_ms.push_back(
            std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count());
        std::string landed;
        if (status == 0 && eventually([&] { return (landed = app.fields().entry) == note; })) {
            ++xdotool_identical;
        } else {
            const auto got = text_insertion::utf8_code_points(landed);
            std::fprintf(stderr, "xdotool run %d: read back %zu characters, not the 1000 sent\n",
                         run + 1, got.size());
        }
    }

    const double ours = median(value_ms);
    const double theirs = median(xdotool_ms);
    std::printf("value path (median of %zu): %.1f ms\n", value_ms.size(), ours);
    std::printf("xdotool type (median of %zu): %.1f ms\n", xdotool_ms.size(), theirs);
    std::printf("ratio: %.0fx (goal >= 50x)\n", theirs / ours);
    std::printf("value path read back identical: %s\n", identical ? "yes" : "no");
    std::printf("xdotool read back identical: %d of %zu runs\n", xdotool_identical,
                xdotool_ms.size());
    return identical ? 0 : 1;
}
