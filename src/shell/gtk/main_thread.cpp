#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <future>
#include <memory>

namespace velmora::shell::gtk {
namespace {

using Work = std::function<void()>;

gboolean run_queued(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) {
    std::unique_ptr<Work>(static_cast<Work*>(data)).reset();
}

}  // namespace

// Always through an idle source: g_main_context_invoke would run the work on the calling
// thread whenever the loop does not hold the context (during setup, say).
void queue_on_loop(std::function<void()> work) {
    auto owned = std::make_unique<Work>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_queued, owned.release(), free_queued);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

Result<void> MainThread::run(std::function<void()> work) {
    if (is_current()) {
        work();
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard guard(mutex_);
        if (closed_) {
            return std::unexpected(kLoopEndedText);
        }
        queue_on_loop([work = std::move(work), done] {
            work();
            done->set_value();
        });
    }
    finished.wait();
    return {};
}

bool MainThread::post(std::function<void()> work) {
    std::lock_guard guard(mutex_);
    if (closed_) {
        return false;
    }
    queue_on_loop(std::move(work));
    return true;
}

void MainThread::close() {
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
    }
    // Whatever was queued before the close still runs, so no caller waits forever.
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

}  // namespace velmora::shell::gtk
