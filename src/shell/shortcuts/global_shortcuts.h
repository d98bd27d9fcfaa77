#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/shortcuts/accelerator.h"
#include "shell/shortcuts/key_grabber.h"

namespace velmora::shell::shortcuts {

// The event a press or release of a registered shortcut is sent as, to the window that
// registered it: {"shortcut": the text as registered, "id": its registration number,
// "state": "Pressed" | "Released"}.
inline constexpr std::string_view kShortcutEvent = "global-shortcut";

// The shell's global-shortcut service: which combinations pages registered, grabbed through the
// desktop's KeyGrabber, and each press delivered to the registering window. It starts with no
// shortcut. Used on the shell's main thread only, as its grabber is.
class GlobalShortcuts {
  public:
    // Sends `payload` as kShortcutEvent to the window `label`.
    using Deliver = std::function<void(const std::string& label, const json::Json& payload)>;

    GlobalShortcuts(KeyGrabber& grabber, Deliver deliver);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // All or nothing: every text must parse, none may be registered already (nor named twice),
    // and every grab must succeed; otherwise nothing is registered and the first fault is told.
    Result<void> register_shortcuts(const std::string& window_label,
                                    const std::vector<std::string>& texts);
    // Ends the named shortcuts, whichever window registered them; one that is not registered
    // is already gone. Fails only for a text that does not parse, before ending any.
    Result<void> unregister(const std::vector<std::string>& texts);
    void unregister_all();
    Result<bool> is_registered(std::string_view text) const;

  private:
    struct Registration {
        std::string text;
        std::string window_label;
        std::uint64_t id = 0;
        bool held = false;
    };

    void key_event(const Accelerator& accelerator, KeyState state);

    KeyGrabber& grabber_;
    Deliver deliver_;
    std::uint64_t next_id_ = 1;
    std::map<Accelerator, Registration> registered_;
};

}  // namespace velmora::shell::shortcuts
