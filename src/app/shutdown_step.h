#pragma once

#include <functional>
#include <string_view>

namespace velmora::app {

// Runs one step of the program's end and logs at debug level how long it took, so that a slow
// step names itself in the log.
void run_shutdown_step(std::string_view name, const std::function<void()>& step);

}  // namespace velmora::app
