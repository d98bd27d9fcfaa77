/*
 * Forwards a task to the registered spawner, or runs it inside the call.
 */
#include "app/background_tasks.h"

namespace velmora::app {

void spawn_background(shell::Shell& app, std::function<void()> task) {
    if (auto tasks = app.state().get<BackgroundTasks>()) {
        tasks->spawn(std::move(task));
        return;
    }
    task();
}

}  // namespace velmora::app
