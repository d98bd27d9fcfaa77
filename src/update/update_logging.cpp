/*
 * Looks up a logger by its fixed name on every call; no handle is kept here.
 */
#include "update/update_logging.h"

#include "common/logging.h"

namespace velmora::update {

std::shared_ptr<spdlog::logger> update_log() {
    return logging::logger("velmora_lib::update_manager");
}

std::shared_ptr<spdlog::logger> startup_log() {
    return logging::logger("velmora_lib");
}

}  // namespace velmora::update
