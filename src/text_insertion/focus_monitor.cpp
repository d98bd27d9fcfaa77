#include "text_insertion/focus_monitor.h"

#include <system_error>
#include <utility>

#include "text_insertion/editable_element.h"
#include "text_insertion/own_call_element.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {

FocusMonitor::FocusMonitor(std::shared_ptr<Automation> automation,
                           std::shared_ptr<FocusedElementStore> store, Clock& clock)
    : automation_(std::move(automation)), store_(std::move(store)), clock_(clock) {}

FocusMonitor::~FocusMonitor() {
    stop();
}

void FocusMonitor::start() {
    std::call_once(once_, [this] { start_once(); });
}

void FocusMonitor::stop() {
    // Uses up the one start, or waits for one under way on another thread.
    std::call_once(once_, [] {});
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void FocusMonitor::start_once() {
    const auto log = uia_log();
    log->info("🔍 [UIA] Starting UIA monitor for field tracking...");
    log->info("🔍 [UIA] Monitor running flag set to true");
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run_thread(stop); });
    } catch (const std::system_error& error) {
        log->error("🔍 [UIA] ❌ Failed to start UIA monitoring: {}", error.what());
        return;
    }
    log->info("🔍 [UIA] Monitor thread spawned successfully");
    log->info("🔍 [UIA] ✅ UIA monitoring started successfully");
}

void FocusMonitor::run_thread(std::stop_token stop) {
    const auto log = uia_log();
    log->info("🔍 [UIA] Monitor thread started");
    log->info("🔍 [UIA] Initializing COM for monitor...");
    // The automation may be out of reach for a while (its helper being started again): the
    // monitor keeps its pace and goes on once it is back, logging each outage once.
    bool set_up = false;
    bool out_of_reach = false;
    while (!stop.stop_requested()) {
        auto ran = set_up ? run_pass() : automation_->run_in_apartment([] {});
        if (!ran) {
            if (!std::exchange(out_of_reach, true)) {
                log->error("🔍 [UIA] Monitor error: {}", error_text(ran.error()));
            }
            clock_.sleep_for(kPollInterval, stop);
            continue;
        }
        if (std::exchange(out_of_reach, false)) {
            log->info("🔍 [UIA] Automation reachable again, monitoring resumed");
        }
        if (!set_up) {
            set_up = true;
            log->info("🔍 [UIA] COM initialized successfully");
            log->info("🔍 [UIA] Creating UI Automation instance...");
            log->info("🔍 [UIA] UI Automation instance created successfully");
            log->info("🔍 [UIA] Starting monitor loop with window focus detection...");
            continue;
        }
        clock_.sleep_for(kPollInterval, stop);
    }
    log->info("🔍 [UIA] Monitor loop ended, cleaning up COM...");
    // The last examined element is released on the automation thread that owns it.
    (void)automation_->run_in_apartment([this] { last_examined_.reset(); });
    log->info("🔍 [UIA] COM cleanup completed");
    log->info("🔍 [UIA] Monitor thread ended normally");
}

AutomationResult<void> FocusMonitor::run_pass() {
    // Read before asking: a change told while this pass asks makes the next one ask again.
    const auto mark = automation_->focus_mark();
    if (mark && mark == asked_at_mark_) {
        return {};
    }
    const auto log = uia_log();
    AutomationResult<std::shared_ptr<Element>> focused;
    if (auto ran = automation_->run_in_apartment([&] { focused = automation_->focused_element(); });
        !ran) {
        return ran;
    }
    AutomationResult<std::optional<std::string>> window;
    if (auto ran =
            automation_->run_in_apartment([&] { window = automation_->last_active_window(); });
        !ran) {
        return ran;
    }
    if (!window) {
        // Which window the user is in cannot be told: nothing is stored, and the next pass asks
        // again.
        log->debug("🔍 [UIA] Active window unknown: {}", error_text(window.error()));
        return {};
    }
    asked_at_mark_ = mark;
    const bool window_changed = last_window_ != *window;
    last_window_ = *window;
    if (window_changed) {
        log->debug("🔍 [UIA] Another window became active, checking its focused element...");
    }
    if (!focused) {
        log->debug("🔍 [UIA] No focused element found: {}", error_text(focused.error()));
        if (window_changed) {
            forget_stored_field();
        }
        return {};
    }
    auto element = std::move(*focused);
    // Identity, not position: a second field of the same window is a new element. A reference
    // gone stale with its connection is taken anew, so the store holds one that works.
    if (!window_changed && last_examined_ && !last_examined_->is_stale() &&
        last_examined_->identity() == element->identity()) {
        return {};
    }
    if (!examine(element, *window) && window_changed) {
        forget_stored_field();
    }
    last_examined_ = std::move(element);
    return {};
}

bool FocusMonitor::examine(const std::shared_ptr<Element>& element,
                           const std::optional<std::string>& window) {
    const auto log = uia_log();
    log->debug("🔍 [UIA] Window focus changed, checking for text fields...");
    // Examined call by call, each on the automation thread on its own; the element itself is
    // what is stored, for the insertion to use on that thread.
    const auto examined = with_own_calls(element, *automation_);
    const auto control_type = examined->control_type();
    if (!control_type) {
        // Not examined again until the focus moves elsewhere.
        return false;
    }
    const int ct = *control_type;
    const auto name = examined->name().value_or("Unknown");
    const auto class_name = examined->class_name().value_or("Unknown");
    log->debug("🔍 [UIA] Found focused element - Control Type: {}, Name: '{}', Class: '{}'", ct,
               name, class_name);
    // A field is told by what it lets the user do, not by its role: a rich-text editor is a
    // section or a document, a word processor's field a paragraph.
    if (!is_editable_element(*examined)) {
        if (ct != kEditControlType) {
            log->debug("🔍 [UIA] Non-edit control: {} (Name: '{}', Class: '{}')", ct, name,
                       class_name);
            return false;
        }
        log->debug("🔍 [UIA] Edit control found but not editable: {} (Name: '{}', Class: '{}')", ct,
                   name, class_name);
        return false;
    }
    // A field of a window the user has left (or of this program's own) is not where the
    // note goes.
    if (!window || examined->window_identity().value_or("") != *window) {
        log->debug("🔍 [UIA] Edit control outside the active window (Name: '{}', Class: '{}')", name,
                   class_name);
        return false;
    }
    log->info("🔍 [UIA] ✅ EDITABLE TEXT FIELD DETECTED! Control Type: {}, Name: '{}', Class: '{}'",
              ct, name, class_name);
    auto stored = store_->with([&](std::shared_ptr<Element>& held) { held = element; });
    if (stored) {
        log->info("🔍 [UIA] ✅ Focused element stored for text insertion");
    } else {
        log->error("🔍 [UIA] ❌ Failed to store focused element");
    }
    if (auto rect = examined->bounding_rectangle(); rect) {
        log->info("🔍 [UIA] Field position: x={}, y={}, w={}, h={}", rect->left, rect->top,
                  rect->right - rect->left, rect->bottom - rect->top);
    }
    return true;
}

void FocusMonitor::forget_stored_field() {
    std::shared_ptr<Element> forgotten;
    (void)store_->with([&](std::shared_ptr<Element>& held) { forgotten = std::move(held); });
    if (forgotten) {
        uia_log()->info("🔍 [UIA] Stored field forgotten: the active window has no text field");
        // Released on the automation thread that owns it.
        (void)automation_->run_in_apartment([&] { forgotten.reset(); });
    }
}

}  // namespace velmora::text_insertion
