#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace velmora::update {

// The update manager's lines ("🔄 [UPDATE] ...").
std::shared_ptr<spdlog::logger> update_log();
// The start-up task's own lines ("🔄 [STARTUP] ...").
std::shared_ptr<spdlog::logger> startup_log();

}  // namespace velmora::update
