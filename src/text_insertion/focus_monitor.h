#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/clock.h"
#include "text_insertion/automation.h"
#include "text_insertion/focused_element_store.h"

namespace velmora::text_insertion {

// Remembers the last editable field that had the keyboard focus. A thread of its own runs a
// pass every 100 ms; a pass asks the automation only when it told of a change since the last
// pass that asked (or tells nothing), so an idle pass costs no call. Each call of a pass runs on
// the automation thread on its own, so an insertion waits for one call at most, never for a
// whole pass. While the automation cannot be reached the passes go on failing at that pace, and
// pick up again when it is back.
class FocusMonitor {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{100};

    FocusMonitor(std::shared_ptr<Automation> automation, std::shared_ptr<FocusedElementStore> store,
                 Clock& clock);
    // Stops.
    ~FocusMonitor();
    FocusMonitor(const FocusMonitor&) = delete;
    FocusMonitor& operator=(const FocusMonitor&) = delete;

    // Starts the thread on the first call; every later call does nothing, as does a call after
    // a failed start.
    void start();
    // Stops the thread and waits for it; a later start() does nothing. A pass under way ends
    // with the automation call it is in: the program's end ends the automation's waits first.
    void stop();
    // One pass: unless the automation told of no change since the last pass that asked it,
    // examine the focused element when it is not the one examined last (or that one's
    // reference went stale), and store it when it is an editable edit field of the window the
    // user was in last. When that window changed (another program's window became active), the
    // element focused in it is examined whatever was examined before, and the stored field is
    // forgotten when it is no such field. Runs on any thread; fails only when the automation
    // thread cannot be reached.
    AutomationResult<void> run_pass();

  private:
    void start_once();
    void run_thread(std::stop_token stop);
    // Stores the element when it is a field of `window`; answers whether it did.
    bool examine(const std::shared_ptr<Element>& element, const std::optional<std::string>& window);
    void forget_stored_field();

    std::shared_ptr<Automation> automation_;
    std::shared_ptr<FocusedElementStore> store_;
    Clock& clock_;
    std::once_flag once_;
    // Touched only by passes, which run one at a time (the monitor thread's, or a test's).
    std::shared_ptr<Element> last_examined_;
    // The automation's focus mark when a pass last asked it.
    std::optional<std::uint64_t> asked_at_mark_;
    // The window the user was in last, as the last pass that asked found it (none: one that
    // cannot be read); unset before the first.
    std::optional<std::optional<std::string>> last_window_;
    // Last, so it stops before the members it uses go away.
    std::jthread thread_;
};

}  // namespace velmora::text_insertion
