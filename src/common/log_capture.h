#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::logging {

struct CapturedLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
    // When it was logged, for lining up steps that span threads and processes.
    std::chrono::system_clock::time_point time{};
};

// Records every log line of every logger while it lives; tests read the lines back.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // True when some line holds `text` anywhere (any level, any target).
    bool contains(std::string_view text) const;
    // True when a line equals `message` exactly at `level`.
    bool has(spdlog::level::level_enum level, std::string_view message) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::logging
