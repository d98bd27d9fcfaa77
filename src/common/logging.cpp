#include "common/logging.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace velmora::logging {
namespace {

// One fan-out sink shared by every logger, so adding a sink needs no walk over the loggers
// and is safe while others log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out() {
    static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

std::mutex& creation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    std::lock_guard guard(creation_lock());
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto created = std::make_shared<spdlog::logger>(name, fan_out());
    created->set_level(spdlog::level::debug);
    created->flush_on(spdlog::level::debug);
    spdlog::register_logger(created);
    return created;
}

void add_sink(const spdlog::sink_ptr& sink) {
    fan_out()->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
    fan_out()->remove_sink(sink);
}

}  // namespace velmora::logging
