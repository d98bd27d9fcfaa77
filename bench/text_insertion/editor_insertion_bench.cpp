// A dictated note's whole insertion into an idle Chromium rich-text editor (a contenteditable
// element holding two paragraphs, tests/desktop/text_insertion/browser_editors.html): from the
// call of append_text_to_focused_element until the page shows the editor's paragraphs holding
// the earlier text and the note. Prints each round, the median and the load average at the
// start and at the end; fails when an editor does not end as the earlier text and the note or
// an answer is not a success.
//
//   editor_insertion_bench [ROUNDS]      (5 unless given)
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
using Paragraphs = std::vector<std::string>;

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

// The editor's paragraphs, an editor's no-break space read as the blank typed.
std::optional<Paragraphs> paragraphs(testing::BrowserPage& page) {
    const auto contents = page.contents();
    if (!contents) {
        return std::nullopt;
    }
    auto read = contents->at("plain").get<Paragraphs>();
    for (auto& paragraph : read) {
        for (auto at = paragraph.find("\xC2\xA0"); at != std::string::npos;
             at = paragraph.find("\xC2\xA0")) {
            paragraph.replace(at, 2, " ");
        }
    }
    return read;
}

// The paragraphs once the note is typed at the end of the last one: Enter makes a paragraph.
Paragraphs with_note(Paragraphs paragraphs) {
    std::size_t from = 0;
    for (bool first = true;; first = false) {
        const auto to = kNote.find('\n', from);
        const auto line = kNote.substr(from, to == std::string::npos ? to : to - from);
        if (first) {
            paragraphs.back() += " " + line;
        } else {
            paragraphs.push_back(line);
        }
        if (to == std::string::npos) {
            return paragraphs;
        }
        from = to + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    auto backend = platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    auto store = std::make_shared<text_insertion::FocusedElementStore>();
    text_insertion::FocusMonitor monitor{backend.automation, store, real_clock()};
    testing::BrowserPage page(false, testing::Browser::Chromium,
                              {VELMORA_EDITORS_PAGE, {"plain", "quill"}});
    monitor.start();
    if (!eventually(
            [&] {
                page.click("plain");
                return eventually([&] { return stored_field_is(*store, "Plain editor"); }, 1s);
            },
            60s)) {
        std::fprintf(stderr, "the editor never had the focus\n");
        return 1;
    }
    std::printf(
        "insert a %zu-byte note into an idle Chromium contenteditable editor, %d rounds; timed "
        "from the call until the page shows the whole note in the editor\n",
        kNote.size(), rounds);
    std::vector<double> whole;
    std::vector<double> call;
    int exact = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto before = paragraphs(page);
        if (!before) {
            std::fprintf(stderr, "the page could not be read\n");
            return 1;
        }
        const auto expected = with_note(*before);
        const auto started = Stopwatch::now();
        const auto answer = text_insertion::append_text_to_focused_element(
            {*backend.automation, *backend.keyboard, *store, real_clock()}, kNote);
        const auto answered = Stopwatch::now();
        const bool landed = eventually([&] { return paragraphs(page) == expected; });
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
    bench::print_median("call", call);
    std::printf("exact: %d of %d\n", exact, rounds);
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return exact == rounds ? 0 : 1;
}
