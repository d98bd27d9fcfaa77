#include "common/task_runtime.h"

#include <asio/post.hpp>
#include <exception>

#include "common/logging.h"

namespace velmora {

TaskRuntime::TaskRuntime(std::size_t threads) : pool_(threads) {}

TaskRuntime::~TaskRuntime() {
    join();
}

void TaskRuntime::spawn(std::function<void()> task) {
    asio::post(pool_, [task = std::move(task)] {
        // A failing task must not take the worker (and the process) down with it.
        try {
            task();
        } catch (const std::exception& e) {
            logging::logger("velmora_lib")->error("Task failed: {}", e.what());
        } catch (...) {
            logging::logger("velmora_lib")->error("Task failed with an unknown error");
        }
    });
}

void TaskRuntime::join() {
    pool_.join();
}

}  // namespace velmora
