// Cyrillic-to-Latin throughput on 10 MB of Serbian text against ICU's
// `uconv -x Serbian-Latin/BGN` on the same file. Goal: >= 10 x faster.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "api/cyrillic_latin.h"
#include "bench_support.h"

int main() {
    using namespace velmora;
    constexpr int kRuns = 5;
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

    // Same work as the peer: read the file, convert, write the result.
    const double ours = bench::median_ms(kRuns, [&] {
        std::ifstream in(input, std::ios::binary);
        std::string read(std::filesystem::file_size(input), '\0');
        in.read(read.data(), static_cast<std::streamsize>(read.size()));
        bench::write_file(output, api::cyrillic_to_latin(read));
    });
    const std::string uconv =
        "uconv -f utf-8 -t utf-8 -x Serbian-Latin/BGN -o " + output.string() + " " + input.string();
    const double theirs = bench::median_ms(kRuns, [&] { bench::run_or_die(uconv); });
    const double convert_only =
        bench::median_ms(kRuns, [&] { static_cast<void>(api::cyrillic_to_latin(text)); });
    std::printf("cyrillic_to_latin alone: %.1f ms (%.0f MB/s)\n", convert_only,
                text.size() / 1e3 / convert_only);
    std::printf(
        "transliterate %.1f MB: cyrillic_to_latin %.1f ms (%.0f MB/s), uconv %.1f ms, %.1f x "
        "faster (goal >= 10)\n",
        text.size() / 1e6, ours, text.size() / 1e3 / ours, theirs, theirs / ours);
    return 0;
}
