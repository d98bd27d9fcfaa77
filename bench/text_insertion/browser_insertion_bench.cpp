// A dictated note's whole insertion into an idle Chromium (or Firefox ESR) <textarea>: from the
// call of append_text_to_focused_element until the page shows the field holding the earlier
// text and the note. Chromium offers no editable-text interface and Firefox's drops the call, so
// the note is typed; Firefox's first note waits out the dropped call first, and its later ones
// go straight to keys. Prints each round, the median and the load average at the start and at
// the end; fails when a field does not end as the earlier text and the note.
//
//   browser_insertion_bench [ROUNDS] [chromium|firefox]      (5, chromium unless given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "desktop/text_insertion/browser_page.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

// The note as the page hands it over: three sections apart by a blank line.
const std::string kNote =
    "Anamneza: Bol u grlu tri dana, temperatura do 38,5. \n\nKlinički nalaz: Ždrelo "
    "hiperemično, krajnici uvećani, bez naslaga. \n\nPredlog terapije: Nije navedeno.";

bool stored_field_is(text_insertion::FocusedElementStore& store, const std::string& name) {
    auto element = *store.with([](std::shared_ptr<text_insertion::Element>& held) { return held; });
    return element && element->is_alive() && element->name().value_or("") == name;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto give_up = Stopwatch::now() + limit;
    while (Stopwatch::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool firefox = argc > 2 && std::string(argv[2]) == "firefox";
    const char* browser_name = firefox ? "Firefox" : "Chromium";
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    auto backend = platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    auto store = std::make_shared<text_insertion::FocusedElementStore>();
    text_insertion::FocusMonitor monitor{backend.automation, store, real_clock()};
    testing::BrowserPage page(false,
                              firefox ? testing::Browser::Firefox : testing::Browser::Chromium);
    monitor.start();
    if (!eventually(
            [&] {
                page.click("note_notes");
                return eventually([&] { return stored_field_is(*store, "Note browser notes"); },
                                  1s);
            },
            60s)) {
        std::fprintf(stderr, "the textarea never had the focus\n");
        return 1;
    }
    std::printf(
        "insert a %zu-byte note into an idle %s textarea, %d rounds; timed from the "
        "call until the page shows the whole note in the field\n",
        kNote.size(), browser_name, rounds);
    std::vector<double> whole;
    std::vector<double> call;
    int exact = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto before = page.fields();
        if (!before) {
            std::fprintf(stderr, "the page could not be read\n");
            return 1;
        }
        const std::string expected = before->at("note_notes") + " " + kNote;
        const auto started = Stopwatch::now();
        const auto answer = text_insertion::append_text_to_focused_element(
            {*backend.automation, *backend.keyboard, *store, real_clock()}, kNote);
        const auto answered = Stopwatch::now();
        const bool landed = eventually([&] {
            const auto fields = page.fields();
            return fields && fields->at("note_notes") == expected;
        });
        const auto shown = Stopwatch::now();
        const auto ms = [](auto span) {
            return std::chrono::duration<double, std::milli>(span).count();
        };
        call.push_back(ms(answered - started));
        whole.push_back(ms(shown - started));
        exact += answer && landed ? 1 : 0;
        std::printf("  round %d: whole %.0f ms (call %.0f ms)%s\n", round, whole.back(),
                    call.back(), answer && landed ? "" : " NOT EXACT");
    }
    bench::print_median("whole insertion", whole);
    if (rounds > 1) {
        // The first note of a run into Firefox also finds out that its change call does nothing.
        bench::print_median("whole insertion after the first",
                            std::vector<double>(whole.begin() + 1, whole.end()));
    }
    bench::print_median("call", call);
    std::printf("exact: %d of %d\n", exact, rounds);
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return exact == rounds ? 0 : 1;
}
