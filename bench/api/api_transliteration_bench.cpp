// Cyrillic-to-Latin on 10 MB of Serbian text against ICU's `uconv -x Serbian-Latin/BGN` on the
// same file, the sides taking turns in one run. The program converts inside itself, so its side
// is timed inside this running process; uconv's is its whole process. Goal: >= 10 x faster.
//
//   api_transliteration_bench [ROUNDS]      (5 unless given)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "api/cyrillic_latin.h"
#include "bench_support.h"

int main(int argc, char** argv) {
    using namespace velmora;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    const char* words[] = {"Пацијент", "се",         "жали",     "на",   "бол",         "у",
                           "грудима",  "који",       "траје",    "три",  "дана,",       "Љубав",
                           "џеп",      "ћерка",      "ђак",      "њива", "температура", "38,5",
                           "°C.",      "Препорука:", "мировање", "и",    "терапија",    "шећер"};
    const bench::ScratchDir scratch;
    std::mt19937 random(7);
    std::string text;
    while (text.size() < 10'000'000) {
        text += words[random() % std::size(words)];
        text += (random() % 12 == 0) ? '\n' : ' ';
    }
    const auto input = scratch.path() / "serbian.txt";
    const auto output = scratch.path() / "latin.txt";
    bench::write_file(input, text);

    // The program converts inside itself, already running: the conversion (with the same file
    // work as the peer: read, convert, write) inside this process against uconv's whole process.
    const std::string ours_name = "cyrillic_to_latin inside a running process, file to file";
    const std::string uconv_name = "uconv -x Serbian-Latin/BGN, whole process";
    const std::string alone_name = "cyrillic_to_latin alone, in memory";
    const std::vector<std::string> uconv = {
        "uconv",         "-f",          "utf-8", "-t", "utf-8", "-x", "Serbian-Latin/BGN", "-o",
        output.string(), input.string()};
    std::printf("transliterate %.1f MB of Serbian text, %d rounds in turns\n", text.size() / 1e6,
                rounds);
    const auto times = bench::take_turns(
        rounds,
        {{ours_name,
          [&] {
              return bench::elapsed_ms([&] {
                  std::ifstream in(input, std::ios::binary);
                  std::string read(std::filesystem::file_size(input), '\0');
                  in.read(read.data(), static_cast<std::streamsize>(read.size()));
                  bench::write_file(output, api::cyrillic_to_latin(read));
              });
          }},
         {uconv_name, [&] { return bench::elapsed_ms([&] { bench::run_or_die(uconv); }); }},
         {alone_name, [&] {
              return bench::elapsed_ms([&] { static_cast<void>(api::cyrillic_to_latin(text)); });
          }}});
    bench::print_median(ours_name, times[0]);
    bench::print_median(uconv_name, times[1]);
    bench::print_median(alone_name, times[2]);
    const double ours = bench::median(times[0]);
    std::printf(
        "inside a running process %.0f MB/s (alone %.0f MB/s); against uconv's whole process "
        "%.1f x faster (goal >= 10)\n",
        text.size() / 1e3 / ours, text.size() / 1e3 / bench::median(times[2]),
        bench::median(times[1]) / ours);
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
