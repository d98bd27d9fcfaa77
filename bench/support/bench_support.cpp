/*
 * Times work, compares alternatives in turns, sums up the results, starts programs and keeps
 * scratch files for the benches. A typical bench gives take_turns one Side per alternative, each
 * timing itself with elapsed_ms, and passes the returned times to print_median. No state is shared
 * between the functions; a ScratchDir owns its folder for as long as it lives.
 */
#include "bench_support.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

extern char** environ;

namespace velmora::bench {

double elapsed_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Sorts its own copy, so the caller's times keep the order of their rounds. An even count takes
// the mean of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4, middle is 2, and the answer
// is (2 + 3) / 2 = 2.5. No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) {
        return "unknown";
    }
    return one + " " + five + " " + fifteen;
}

std::vector<std::vector<double>> take_turns(int rounds, const std::vector<Side>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 1; round <= rounds; ++round) {
        std::printf("  round %d:", round);
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            // With three sides, round 2 maps turns 0, 1, 2 to sides 2, 1, 0. Times are filed under
            // the side's index, not the turn's, so reversing never mixes them.
            const std::size_t i = round % 2 != 0 ? turn : sides.size() - 1 - turn;
            times[i].push_back(sides[i].run());
            std::printf("%s %s %.1f ms", turn == 0 ? "" : ",", sides[i].name.c_str(),
                        times[i].back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return times;
}

void print_median(const std::string& name, const std::vector<double>& times_ms) {
    std::string each;
    for (const double time : times_ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.1f", each.empty() ? "" : " ", time);
        each += text;
    }
    std::printf("%s: median %.1f ms of %zu (%s)\n", name.c_str(), median(times_ms), times_ms.size(),
                each.c_str());
}

int run_process(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& word : argv) {
        // The pointers borrow the strings of argv, which must stay unchanged until the spawn
        // returns. argv needs at least the program's name.
        pointers.push_back(const_cast<char*>(word.c_str()));
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The order matters: pid is only valid to wait for once the spawn succeeded, and status only
    // once the wait did. A child ended by a signal has no exit status and gives -1.
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void run_or_die(const std::vector<std::string>& argv) {
    if (run_process(argv) != 0) {
        std::fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

ScratchDir::ScratchDir()
    : path_(std::filesystem::temp_directory_path() /
            ("velmora-bench-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmora::bench
