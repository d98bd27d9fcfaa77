#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "shell/shell.h"

namespace velmora::app {

// Starts detached work on the shared runtime for code that holds only the application handle:
// the tray handlers and the commands that turn the overlay on or open a window from the tray.
// Registered as shared state by the setup routine.
class BackgroundTasks {
  public:
    using Spawner = std::function<void(std::function<void()>)>;
    explicit BackgroundTasks(Spawner spawner) : spawner_(std::move(spawner)) {}
    void spawn(std::function<void()> task) const { spawner_(std::move(task)); }

  private:
    Spawner spawner_;
};

// Runs `task` through the registered BackgroundTasks; without one (a build that registered no
// runtime) it runs on the spot, so the work is never dropped.
void spawn_background(shell::Shell& app, std::function<void()> task);

// The shared state of type T, created with its defaults on first use. The registry keeps the
// first value registered, so concurrent first uses all end up with the same object.
template <typename T>
std::shared_ptr<T> shared_state(shell::Shell& app) {
    if (auto existing = app.state().get<T>()) {
        return existing;
    }
    app.state().manage(std::make_shared<T>());
    return app.state().get<T>();
}

}  // namespace velmora::app
