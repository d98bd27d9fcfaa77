/*
 * Reads and writes the overlay flags, each under its own lock through Guarded::with, whose empty
 * result means the lock was poisoned. Getters then answer a fixed value, and setters drop the
 * write without telling the caller.
 */
#include "app/overlay_state.h"

#include "common/logging.h"

namespace velmora::app {
namespace {
auto log() {
    return logging::logger("velmora_lib");
}
}  // namespace

bool OverlayState::get_auto_show_enabled() {
    auto value = auto_show_enabled_.with([](bool& flag) { return flag; });
    if (!value) {
        log()->warn("Failed to lock auto_show_enabled, defaulting to true");
        return true;
    }
    return *value;
}

void OverlayState::set_auto_show_enabled(bool value) {
    (void)auto_show_enabled_.with([&](bool& flag) {
        flag = value;
        log()->info("Overlay auto-show preference set to: {}", value);
    });
}

std::optional<bool> OverlayState::toggle_auto_show_enabled() {
    // Reading and flipping under one lock keeps two simultaneous toggles from both seeing the same
    // old value; a flag that was true becomes false and true is returned.
    auto old = auto_show_enabled_.with([](bool& flag) {
        const bool previous = flag;
        flag = !previous;
        log()->info("Overlay auto-show preference set to: {}", flag);
        return previous;
    });
    if (!old) {
        return std::nullopt;
    }
    return *old;
}

void OverlayState::set_recording_or_processing(bool value) {
    (void)recording_or_processing_.with([&](bool& flag) {
        flag = value;
        log()->info("Recording/processing state set to: {}", value);
    });
}

void OverlayState::set_recording(bool value) {
    (void)recording_.with([&](bool& flag) { flag = value; });
}

bool OverlayState::recording() {
    // Unlike the other two flags, this one reads as false when its lock is poisoned.
    return recording_.with([](bool& flag) { return flag; }).value_or(false);
}

bool OverlayState::recording_or_processing() {
    return recording_or_processing_.with([](bool& flag) { return flag; }).value_or(true);
}

}  // namespace velmora::app
