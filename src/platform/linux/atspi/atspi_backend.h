#pragma once

#include <memory>

#include "text_insertion/automation.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// The AT-SPI2 back-end of text insertion: one thread owns every AT-SPI call, tracks the
// keyboard focus from focus events and synthesises keys through the registry daemon.
struct AtspiBackend {
    std::shared_ptr<text_insertion::Automation> automation;
    std::shared_ptr<text_insertion::Keyboard> keyboard;
};

// Starts the AT-SPI thread. Never fails here: when the accessibility bus cannot be reached,
// every call answers that failure. Call it before GTK starts: it keeps this process's own
// widgets off the accessibility bus (NO_AT_BRIDGE), since libatspi cannot serve two threads.
AtspiBackend start_atspi_backend();

}  // namespace velmora::platform::atspi
