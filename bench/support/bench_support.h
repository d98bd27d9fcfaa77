#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::bench {

// Wall time of one call of `work`, in milliseconds.
double elapsed_ms(const std::function<void()>& work);

double median(std::vector<double> values);

// The three load averages of /proc/loadavg, as written there ("1.20 0.95 0.80").
std::string load_average();

// One way to do the work being compared: its name, and one run that returns its own time in
// milliseconds (so that setting up and checking a run can stay outside it).
struct Side {
    std::string name;
    std::function<double()> run;
};

// Runs the sides in turns, `rounds` times, the order reversed every other round (A B, B A, A B,
// ...), and returns each side's times in the order given. Taking turns spreads a change in the
// machine's load over every side, where one side's runs after the other's would hand it all to
// one; reversing the order lets no side always run first, after the pause between rounds, or
// always right after another side that warmed the caches. Prints each round as it ends, its
// sides in the order they ran.
std::vector<std::vector<double>> take_turns(int rounds, const std::vector<Side>& sides);

// "<name>: median <m> ms of <n> (<each run>)".
void print_median(const std::string& name, const std::vector<double>& times_ms);

// Runs a program found on PATH with these arguments, without a shell, and waits for it: its exit
// status, -1 when it did not start or did not exit.
int run_process(const std::vector<std::string>& argv);
// The same; exits the bench when the program fails.
void run_or_die(const std::vector<std::string>& argv);

// A scratch folder, removed when it ends.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velmora::bench
