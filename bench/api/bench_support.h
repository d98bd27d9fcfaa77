#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::bench {

// Median wall time of `runs` calls of `work`, in milliseconds.
double median_ms(int runs, const std::function<void()>& work);

// Runs a shell command; exits the bench when it fails.
void run_or_die(const std::string& command);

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
