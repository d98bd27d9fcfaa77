/*
 * Keeps log lines in memory by hooking a sink into the fan-out that the loggers share. The
 * constructor adds the sink and the destructor removes it, so recording spans the object's
 * lifetime. Queries work on a copy of the lines, so searching does not hold up threads that log.
 */
#include "common/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>

#include "common/logging.h"

namespace velmora::logging {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<CapturedLine> snapshot() {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    void reset() {
        std::lock_guard guard(mutex_);
        lines_.clear();
    }

  protected:
    // base_sink calls this with mutex_ already held, so locking it again here would deadlock. The
    // message only views its text, hence the string copies.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                          std::string(msg.payload.begin(), msg.payload.end()), msg.time});
    }
    void flush_() override {}

  private:
    std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    add_sink(sink_);
}

LogCapture::~LogCapture() {
    remove_sink(sink_);
}

std::vector<CapturedLine> LogCapture::lines() const {
    return sink_->snapshot();
}

bool LogCapture::contains(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const CapturedLine& line) {
        return line.message.find(text) != std::string::npos;
    });
}

bool LogCapture::has(spdlog::level::level_enum level, std::string_view message) const {
    const auto all = lines();
    // The level must be equal, not merely at least as severe.
    return std::any_of(all.begin(), all.end(), [&](const CapturedLine& line) {
        return line.level == level && line.message == message;
    });
}

void LogCapture::clear() {
    sink_->reset();
}

}  // namespace velmora::logging
