#pragma once

#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace velmora {

// The shared asynchronous runtime: a fixed pool of worker threads for command tasks and
// start-up tasks. Tasks may block (files, HTTP, waits on the main thread), so the pool is
// sized generously; no task may wait on another task queued to this same pool.
class TaskRuntime {
  public:
    explicit TaskRuntime(std::size_t threads = 16);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts the task and returns at once; nothing keeps a handle to it.
    void spawn(std::function<void()> task);

    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // Waits for every queued task to finish; used at shutdown and by tests.
    void join();

  private:
    asio::thread_pool pool_;
};

}  // namespace velmora
