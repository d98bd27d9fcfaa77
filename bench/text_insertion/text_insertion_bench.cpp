// Inserting a 1,000-character Serbian note into another process's field: our value path
// against `xdotool type` (its default 12 ms delay) of the same text, the two taking turns in one
// run. Prints the median wall time of each, their ratio, and whether the texts read back
// identical; fails when the value path's does not.
//
//   text_insertion_bench [ROUNDS]      (3 unless given; each xdotool run takes about 12 s)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench_support.h"
#include "desktop/target_app/target_app_client.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/text_insertion.h"
#include "text_insertion/utf8_code_points.h"

namespace {

using namespace velmora;
using Stopwatch = std::chrono::steady_clock;

std::string serbian_note(std::size_t characters) {
    // Builds the note by repeating the sentence until it has the wanted number of characters.
    // Counting goes by code points, since letters such as š and ć take two bytes in UTF-8: cutting
    // by bytes would give fewer characters and could split one.
    const std::string sentence =
        "Pacijent navodi bol u grudima koji traje dva dana, širi se u levu ruku; "
        "klinički nalaz: šum nad srcem, čujan đ ritam, ćelije ž. ";
    const auto points = text_insertion::utf8_code_points(sentence);
    std::string note;
    for (std::size_t i = 0; i < characters; ++i) {
        char32_t c = points[i % points.size()];
        // A note cut right after a word would end in a blank; a full stop takes its place, so the
        // length stays as asked.
        if (i + 1 == characters && c == U' ') {
            c = U'.';
        }
        note += text_insertion::utf8_encode(c);
    }
    return note;
}

// Checks at once, then about every 5 ms, for up to 10 seconds. The limit is looked at between
// checks only, so a slow condition can run past it.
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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    const std::string note = serbian_note(1000);
    auto backend = platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    // No focus monitor runs in this bench: the store goes into each insertion as it was built
    // here.
    text_insertion::FocusedElementStore store;
    testing::TargetApp app;

    // Brings the field to the same start before each run: empty, so that the read-back can be
    // compared with the note alone, and focused, since both sides write to whatever has the focus.
    // The focus is confirmed through the accessibility backend, where the field goes by its
    // accessible name, "Entry field", not by the "entry" the target app knows it by.
    auto prepare = [&] {
        app.set("entry", "");
        app.focus("entry");
        if (!eventually([&] {
                auto focused = backend.automation->focused_element();
                return focused && (*focused)->name().value_or("") == "Entry field";
            })) {
            // Without the focus a run would type into some other window, so the whole bench ends
            // here.
            std::fprintf(stderr, "the target field never had the focus\n");
            std::exit(1);
        }
    };

    // Each side is timed until it has handed over the whole text; the read-back is checked
    // afterwards, outside the timed span.
    int value_identical = 0;
    // Both counters are raised inside the sides' lambdas, which capture them by reference, because
    // a run can return only its time.
    int xdotool_identical = 0;
    const std::string value_name = "value path";
    const std::string xdotool_name = "xdotool type";
    std::printf(
        "insert a 1,000-character note, %d rounds in turns; the value path is timed until "
        "append_text_to_focused_element returns (through the accessibility helper), xdotool "
        "until its process ends\n",
        rounds);
    const auto times = bench::take_turns(
        rounds,
        {{value_name,
          [&] {
              // Called before elapsed_ms starts, so emptying and focusing the field costs the side
              // nothing.
              prepare();
              bool done = false;
              const double ms = bench::elapsed_ms([&] {
                  done = text_insertion::append_text_to_focused_element(
                             {*backend.automation, *backend.keyboard, store, real_clock()}, note)
                             .has_value();
              });
              // A failed or mismatched run still returns its time and counts in the median; it
              // shows only in the number of identical runs.
              if (done && eventually([&] { return app.fields().entry == note; })) {
                  ++value_identical;
              }
              return ms;
          }},
         {xdotool_name, [&] {
              prepare();
              int status = -1;
              const double ms = bench::elapsed_ms([&] {
                  // The "--" ends xdotool's options, so the note is taken as text whatever it
                  // begins with.
                  status = bench::run_process({"xdotool", "type", "--", note});
              });
              std::string landed;
              // The condition stores each read in landed, so after a timeout the message can tell
              // how much had arrived. When xdotool itself fails nothing is read, and the message
              // says 0 characters.
              if (status == 0 &&
                  eventually([&] { return (landed = app.fields().entry) == note; })) {
                  ++xdotool_identical;
              } else {
                  std::fprintf(stderr, "xdotool: read back %zu characters, not the 1000 sent\n",
                               text_insertion::utf8_code_points(landed).size());
              }
              return ms;
          }}});
    // take_turns returns the times in the order the sides were given: 0 is the value path, 1 is
    // xdotool.
    bench::print_median(value_name, times[0]);
    bench::print_median(xdotool_name, times[1]);
    // Medians of 12000 ms and 100 ms would print 120x. The goal is printed for the reader and does
    // not affect the exit status.
    std::printf("ratio of medians: %.0fx faster (goal >= 50x)\n",
                bench::median(times[1]) / bench::median(times[0]));
    std::printf("value path read back identical: %d of %d runs\n", value_identical, rounds);
    std::printf("xdotool read back identical: %d of %d runs\n", xdotool_identical, rounds);
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    // xdotool is only the yardstick, so its mismatches are reported without failing the bench.
    return value_identical == rounds ? 0 : 1;
}
