#pragma once

#include "common/logging.h"

namespace velmora::text_insertion {

// Every line of the focus monitor, the insertion and the diagnostics goes to this target.
inline std::shared_ptr<spdlog::logger> uia_log() {
    return logging::logger("velmora_lib::uia_monitor");
}

}  // namespace velmora::text_insertion
