#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string_view>

namespace velmora::logging {

// The named logger for a target such as "velmora_lib" or "velmora_lib::update_manager".
// Loggers write nowhere until a sink is added: the program itself configures no output.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Sinks reach every logger, existing or created later.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace velmora::logging
