#include "platform/linux/atspi/atspi_apartment.h"

#include <exception>
#include <memory>
#include <utility>

#include "platform/linux/atspi/top_level_window.h"
#include "platform/linux/atspi/x11_focus_owner.h"

namespace velmora::platform::atspi {
namespace {

// Longer than libatspi's 800 ms, which a busy machine exceeds, and no longer than the
// registry's own 3 s for key events.
constexpr int kCallTimeoutMs = static_cast<int>(kAtspiCallTimeout.count());
// libatspi gives a newly registered application the larger of this and the call bound, so
// below the bound it only takes away libatspi's own 15 s.
constexpr int kStartupAllowanceMs = 1500;

// How much of a search is left: nodes and time.
struct SearchBudget {
    int nodes = 5000;
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + kFocusSearchBound;
    // Part of the tree went unseen: an application did not answer, or the budget ran out.
    bool incomplete = false;
    bool spent() {
        if (nodes < 0 || std::chrono::steady_clock::now() >= deadline) {
            incomplete = true;
            return true;
        }
        return false;
    }
};

// A node's children, -1 when it did not answer (the search then counts as incomplete).
gint child_count(AtspiAccessible* node, SearchBudget& budget) {
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    if (count < 0) {
        budget.incomplete = true;
    }
    return count;
}

GObjectPtr<AtspiAccessible> child_at(AtspiAccessible* node, gint index, SearchBudget& budget) {
    GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, index, nullptr));
    if (!child) {
        budget.incomplete = true;
    }
    return child;
}

struct Job {
    std::function<void()> work;
};

gboolean run_job(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->work();
    return G_SOURCE_REMOVE;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// How many nodes the look inside a focused element may see: what takes the keys lies a few
// levels down, and a focused web document must not cost a search of the whole page.
constexpr int kInsideFocusedNodes = 300;

GObjectPtr<AtspiAccessible> find_focused(AtspiAccessible* node, SearchBudget& budget,
                                         bool inside_focused);
// The first focused element found under one of `node`'s children, in order.
GObjectPtr<AtspiAccessible> find_focused_child(AtspiAccessible* node, SearchBudget& budget,
                                               bool inside_focused);

// The element that takes the keys for one that has the focus. Writer gives the focus state to its
// document's window as well as to the paragraph with the caret; a focused element that is not
// editable is looked through, briefly, for a focused element inside it.
GObjectPtr<AtspiAccessible> keys_target_of(AtspiAccessible* focused, SearchBudget& budget) {
    if (!has_state(focused, ATSPI_STATE_EDITABLE)) {
        if (auto found = find_focused_child(focused, budget, true)) {
            return found;
        }
    }
    return add_ref(focused);
}

GObjectPtr<AtspiAccessible> keys_target_of(AtspiAccessible* focused) {
    SearchBudget budget{.nodes = kInsideFocusedNodes};
    return keys_target_of(focused, budget);
}

// Depth-first search for the focused descendant, bounded so a huge tree or a slow application
// cannot stall the thread. An element that manages its descendants (a long list or table) is not
// walked, except, inside a focused element, an editable one: Writer's document, whose children
// are the paragraphs on screen.
GObjectPtr<AtspiAccessible> find_focused(AtspiAccessible* node, SearchBudget& budget,
                                         bool inside_focused) {
    --budget.nodes;
    if (budget.spent()) {
        return nullptr;
    }
    if (has_state(node, ATSPI_STATE_FOCUSED)) {
        if (inside_focused) {
            return keys_target_of(node, budget);
        }
        return keys_target_of(node);
    }
    if (has_state(node, ATSPI_STATE_MANAGES_DESCENDANTS) &&
        !(inside_focused && has_state(node, ATSPI_STATE_EDITABLE))) {
        return nullptr;
    }
    return find_focused_child(node, budget, inside_focused);
}

GObjectPtr<AtspiAccessible> find_focused_child(AtspiAccessible* node, SearchBudget& budget,
                                               bool inside_focused) {
    const gint count = child_count(node, budget);
    for (gint i = 0; i < count && !budget.spent(); ++i) {
        auto child = child_at(node, i, budget);
        if (!child) {
            continue;
        }
        if (auto found = find_focused(child.get(), budget, inside_focused)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

AtspiApartment::AtspiApartment(std::function<void()> focus_changed, pid_t own_program)
    : focus_changed_(std::move(focus_changed)),
      own_program_(own_program),
      tracker_(Tracker::Probe{
          .confirm = [](const GObjectPtr<AtspiAccessible>& element) -> GObjectPtr<AtspiAccessible> {
              // The cached states follow events; ask the element itself.
              atspi_accessible_clear_cache(element.get());
              if (!has_state(element.get(), ATSPI_STATE_FOCUSED)) {
                  return nullptr;
              }
              return keys_target_of(element.get());
          },
          .search = [this] { return find_focus_in_active_windows(); },
          .search_in =
              [](const GObjectPtr<AtspiAccessible>& window) {
                  SearchBudget budget;
                  return find_focused(window.get(), budget, false);
              },
          .changed = [this] { changed(); },
          .wake_after = [this](std::chrono::milliseconds after) { wake_tracker_after(after); },
      }),
      window_tracker_(WindowTracker::Probe{
          .is_own =
              [this](const GObjectPtr<AtspiAccessible>& window) { return is_own(window.get()); },
          .own_window_focused =
              [this] {
                  // The window losing its activation tells nothing of where the user went; the
                  // display does.
                  const auto process = x11_active_window_process();
                  return own_program_ != 0 && process == own_program_;
              },
          .window_of =
              [](const GObjectPtr<AtspiAccessible>& element) {
                  return top_level_window_of(element.get());
              },
          .is_active =
              [](const GObjectPtr<AtspiAccessible>& window) {
                  // The cached states follow events; ask the window itself.
                  atspi_accessible_clear_cache(window.get());
                  return has_state(window.get(), ATSPI_STATE_ACTIVE);
              },
          .changed = [this] { changed(); },
          .copy = [](const GObjectPtr<AtspiAccessible>& element) { return add_ref(element.get()); },
      }) {
    std::promise<std::optional<AutomationError>> started;
    auto ready = started.get_future();
    thread_ = std::thread(
        [this, promise = std::move(started)]() mutable { thread_main(std::move(promise)); });
    init_error_ = ready.get();
}

AtspiApartment::~AtspiApartment() {
    if (loop_) {
        post([this] {
            if (listener_) {
                atspi_event_listener_deregister(listener_.get(), "object:state-changed:focused",
                                                nullptr);
                atspi_event_listener_deregister(listener_.get(), "focus:", nullptr);
            }
            if (window_listener_) {
                atspi_event_listener_deregister(window_listener_.get(), "window:activate", nullptr);
                atspi_event_listener_deregister(window_listener_.get(), "window:deactivate",
                                                nullptr);
            }
            listener_.reset();
            window_listener_.reset();
            tracker_.forget();
            window_tracker_.forget();
            if (tracker_wake_) {
                g_source_destroy(tracker_wake_);
                g_source_unref(std::exchange(tracker_wake_, nullptr));
            }
            g_main_loop_quit(loop_);
        });
    }
    thread_.join();
}

void AtspiApartment::thread_main(std::promise<std::optional<AutomationError>> started) {
    thread_id_ = std::this_thread::get_id();
    if (atspi_init() > 1) {
        started.set_value(
            AutomationError{"Could not reach the accessibility bus", text_insertion::kErrorFail});
        return;
    }
    // libatspi lets a newly registered application block every call for up to 15 s while it
    // starts; web processes (our own pages' among them) register whenever a page loads, and the
    // focus monitor and the insertion must not stall behind them.
    atspi_set_timeout(kCallTimeoutMs, kStartupAllowanceMs);
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    // AT-SPI's D-Bus traffic and events are dispatched here, not on the process's main loop.
    atspi_set_main_context(context_);
    loop_ = g_main_loop_new(context_, FALSE);

    listener_.reset(atspi_event_listener_new(&AtspiApartment::on_focus_event, this, nullptr));
    ErrorSlot error;
    if (!atspi_event_listener_register(listener_.get(), "object:state-changed:focused",
                                       error.out())) {
        started.set_value(AutomationError{"Could not listen to focus events: " + error.message(),
                                          text_insertion::kErrorFail});
        // Calls are refused from now on (init_error_); the context stays, as below.
        g_main_loop_unref(std::exchange(loop_, nullptr));
        g_main_context_pop_thread_default(context_);
        return;
    }
    atspi_event_listener_register(listener_.get(), "focus:", nullptr);
    // The note goes to the window the user was in: its activation tells of that, also where the
    // toolkit sends no focus event for the field in it.
    window_listener_.reset(
        atspi_event_listener_new(&AtspiApartment::on_window_event, this, nullptr));
    atspi_event_listener_register(window_listener_.get(), "window:activate", nullptr);
    atspi_event_listener_register(window_listener_.get(), "window:deactivate", nullptr);
    window_tracker_.on_activated(find_active_window_of_another_program());
    tracker_.start();
    started.set_value(std::nullopt);

    g_main_loop_run(loop_);

    // Jobs queued after the loop stopped still run, so no waiter is left hanging.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    // The context itself stays: libatspi keeps its connection's sources on it until it is
    // given another one.
    g_main_context_pop_thread_default(context_);
}

AtspiApartment::Tracker::Search AtspiApartment::find_focus_in_active_windows() {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return {nullptr, false};
    }
    SearchBudget budget;
    const gint apps = child_count(desktop.get(), budget);
    for (gint a = 0; a < apps && !budget.spent(); ++a) {
        auto app = child_at(desktop.get(), a, budget);
        if (!app) {
            continue;
        }
        const gint windows = child_count(app.get(), budget);
        for (gint w = 0; w < windows && !budget.spent(); ++w) {
            auto window = child_at(app.get(), w, budget);
            if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) {
                continue;
            }
            if (auto found = find_focused(window.get(), budget, false)) {
                return {std::move(found), true};
            }
        }
    }
    return {nullptr, !budget.incomplete};
}

AtspiAccessible* AtspiApartment::focused() {
    return tracker_.focused(std::chrono::steady_clock::now()).get();
}

AtspiAccessible* AtspiApartment::last_active_window() {
    return window_tracker_.last(tracker_.focused(std::chrono::steady_clock::now())).get();
}

GObjectPtr<AtspiAccessible> AtspiApartment::find_active_window_of_another_program() {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    SearchBudget budget;
    const gint apps = child_count(desktop.get(), budget);
    for (gint a = 0; a < apps && !budget.spent(); ++a) {
        auto app = child_at(desktop.get(), a, budget);
        if (!app || is_own(app.get())) {
            continue;
        }
        const gint windows = child_count(app.get(), budget);
        for (gint w = 0; w < windows && !budget.spent(); ++w) {
            auto window = child_at(app.get(), w, budget);
            if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) {
                return window;
            }
        }
    }
    return nullptr;
}

bool AtspiApartment::is_own(AtspiAccessible* accessible) const {
    if (own_program_ == 0) {
        return false;
    }
    ErrorSlot error;
    const guint process = atspi_accessible_get_process_id(accessible, error.out());
    return !error.failed() && static_cast<pid_t>(process) == own_program_;
}

void AtspiApartment::changed() {
    ++focus_changes_;
    if (focus_changed_) {
        focus_changed_();
    }
}

void AtspiApartment::wake_tracker_after(std::chrono::milliseconds after) {
    if (tracker_wake_) {
        g_source_destroy(tracker_wake_);
        g_source_unref(tracker_wake_);
    }
    tracker_wake_ = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(
        tracker_wake_,
        [](gpointer data) -> gboolean {
            auto& self = *static_cast<AtspiApartment*>(data);
            g_source_unref(std::exchange(self.tracker_wake_, nullptr));
            self.tracker_.wake(std::chrono::steady_clock::now());
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(tracker_wake_, context_);
}

void AtspiApartment::on_focus_event(AtspiEvent* event, void* self) {
    if (event->source) {
        const bool gained = g_str_has_prefix(event->type, "focus:") || event->detail1 != 0;
        static_cast<AtspiApartment*>(self)->tracker_.on_event(add_ref(event->source), gained);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiApartment::on_window_event(AtspiEvent* event, void* data) {
    auto& self = *static_cast<AtspiApartment*>(data);
    if (event->source) {
        if (g_str_has_prefix(event->type, "window:activate")) {
            self.window_tracker_.on_activated(add_ref(event->source));
            self.tracker_.on_window_activated(add_ref(event->source));
        } else if (g_str_has_prefix(event->type, "window:deactivate")) {
            self.window_tracker_.on_deactivated(add_ref(event->source));
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

AutomationResult<void> AtspiApartment::run(const std::function<void()>& work) {
    if (init_error_) {
        return std::unexpected(*init_error_);
    }
    if (on_thread()) {
        work();
        return {};
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
    return {};
}

void AtspiApartment::post(std::function<void()> work) {
    if (!context_) {
        return;
    }
    auto job = std::make_unique<Job>(Job{std::move(work)});
    // run_job takes the job back; the thread runs every queued job before it ends.
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &run_job, job.release(), nullptr);
}

}  // namespace velmora::platform::atspi
