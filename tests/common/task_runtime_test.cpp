/*
 * Spawns counting tasks on a TaskRuntime and checks that the pool outlives tasks that throw and
 * that no queued task is lost, whether the end is an explicit join or just the destructor.
 */
#include "common/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "common/log_capture.h"

namespace velmora {
namespace {

TEST(TaskRuntime, FailingTaskIsLoggedAndThePoolKeepsWorking) {
    logging::LogCapture capture;
    std::atomic<int> ran{0};
    {
        // One worker: the tasks after the failures run on the very thread that saw them.
        TaskRuntime runtime(1);
        runtime.spawn([] { throw std::runtime_error("boom"); });
        // An int is no std::exception and has no text, hence the second log message.
        runtime.spawn([] { throw 42; });
        for (int i = 0; i < 10; ++i) {
            runtime.spawn([&] { ++ran; });
        }
        runtime.join();
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_TRUE(capture.has(spdlog::level::err, "Task failed: boom"));
    EXPECT_TRUE(capture.has(spdlog::level::err, "Task failed with an unknown error"));
}

TEST(TaskRuntime, DestructionWaitsForQueuedTasks) {
    std::atomic<int> ran{0};
    {
        // No join here: leaving the scope alone must drain all 50 tasks.
        TaskRuntime runtime(4);
        for (int i = 0; i < 50; ++i) {
            runtime.spawn([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace velmora
