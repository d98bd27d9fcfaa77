#pragma once

#include <optional>

#include "common/guarded.h"

namespace velmora::app {

// The overlay flags shared by the tray, the window commands and the state commands. Each flag
// has its own lock; a poisoned lock reads as true and swallows writes.
class OverlayState {
  public:
    bool get_auto_show_enabled();
    void set_auto_show_enabled(bool value);
    // Flips the flag in one step under its lock; answers the old value, or nothing when the
    // lock is poisoned.
    std::optional<bool> toggle_auto_show_enabled();
    void set_recording_or_processing(bool value);
    // The overlay's page is recording a dictation (from its start to the stop), as opposed to
    // processing one: a recording ends with the page's process, processing goes on natively.
    void set_recording(bool value);
    bool recording();
    // Only for tests: recording_or_processing is read by nothing else.
    bool recording_or_processing();

    // For tests of the poisoned paths.
    Guarded<bool>& auto_show_lock() { return auto_show_enabled_; }
    Guarded<bool>& recording_lock() { return recording_or_processing_; }

  private:
    Guarded<bool> auto_show_enabled_{true};
    Guarded<bool> recording_or_processing_{false};
    Guarded<bool> recording_{false};
};

}  // namespace velmora::app
