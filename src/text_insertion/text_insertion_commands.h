#pragma once

#include <memory>

#include "common/clock.h"
#include "shell/command.h"
#include "text_insertion/automation.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/focused_element_store.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// Everything the text-insertion commands share for the whole run.
struct TextInsertionServices {
    std::shared_ptr<Automation> automation;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<FocusedElementStore> store;
    std::shared_ptr<FocusMonitor> monitor;
    Clock* clock = nullptr;
};

// The services over the given back-end, with an empty store and a monitor not yet started.
TextInsertionServices make_text_insertion_services(std::shared_ptr<Automation> automation,
                                                   std::shared_ptr<Keyboard> keyboard,
                                                   Clock& clock);

// The operation behind `start_uia_monitoring`, also run by start-up: starts the monitor once.
void start_uia_monitoring(FocusMonitor& monitor);

// `start_uia_monitoring`, `get_focused_element_debug_info`, `append_text_to_focused_element`.
void register_text_insertion_commands(shell::CommandRegistry& registry,
                                      TextInsertionServices services);

}  // namespace velmora::text_insertion
