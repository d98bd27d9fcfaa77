#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/linux/atspi/helper_process.h"
#include "text_insertion/automation.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// The AT-SPI2 back-end of text insertion: focus tracking, field access and key synthesis.
struct AtspiBackend {
    std::shared_ptr<text_insertion::Automation> automation;
    std::shared_ptr<text_insertion::Keyboard> keyboard;
    // Run when the program ends: calls under way stop waiting and fail, later ones fail at
    // once. Empty where nothing waits beyond a call's own bound.
    std::function<void()> shut_down;
};

// Starts the accessibility helper process `helper` and answers through it: libatspi and GTK's
// own accessibility bridge cannot share a process, and the program's windows are on the bus.
// Never fails here: when the helper or the bus cannot be reached, every call answers that.
AtspiBackend start_atspi_backend(
    const std::filesystem::path& helper = helper_beside_this_program());

// The back-end itself, in this process (the helper's side): one thread owns every AT-SPI call,
// tracks the keyboard focus from focus events and synthesises keys through XTest (the registry
// daemon where XTest is missing). `focus_changed` is called on that thread whenever the focused
// element may have changed. The windows of `own_program` (the program the helper serves) do not
// count as the user leaving another program's window.
// Only for a process without GTK's accessibility bridge.
AtspiBackend start_in_process_atspi_backend(std::function<void()> focus_changed = {},
                                            pid_t own_program = 0);

}  // namespace velmora::platform::atspi
