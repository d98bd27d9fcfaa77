#include "app/shutdown_step.h"

#include <chrono>

#include "common/logging.h"

namespace velmora::app {

void run_shutdown_step(std::string_view name, const std::function<void()>& step) {
    const auto log = logging::logger("velmora_lib");
    log->debug("Shutdown: {}...", name);
    // The real time even under a test's clock: what the log is read for is the wall time spent.
    const auto began = std::chrono::steady_clock::now();
    step();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    log->debug("Shutdown: {} took {} ms", name, took.count());
}

}  // namespace velmora::app
