/*
 * Keeps the in-memory microphone selection and hands out copies, JSON and consistency reports of
 * it. The mutators replace one part of the state and stamp the time; the override setters also
 * switch the automatic flag, so the two move together. Parts are not checked against each other on
 * the way in, so a device or override may be missing from the list until consistency_issues is
 * asked.
 */
#include "audio/device_state_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/clock.h"
#include "common/logging.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib::smart_audio_manager");
}

json::OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? json::OrderedJson(*text) : json::OrderedJson(nullptr);
}

}  // namespace

std::expected<json::OrderedJson, std::string> device_state_info_json(const DeviceStateInfo& info) {
    auto time = optional_system_time_json(info.last_updated);
    if (!time) {
        return std::unexpected(std::move(time.error()));
    }
    json::OrderedJson record = json::OrderedJson::object();
    // Absent texts are written as null, so the record has the same six keys whatever is set.
    record["current_device_id"] = optional_text(info.current_device_id);
    record["current_device_name"] = optional_text(info.current_device_name);
    record["user_override"] = optional_text(info.user_override);
    record["auto_selection_active"] = info.auto_selection_active;
    record["available_device_count"] = info.available_device_count;
    record["last_updated"] = std::move(*time);
    return record;
}

// Stamped at construction, so a snapshot carries a time even before the first change.
DeviceStateManager::DeviceStateManager(Clock& clock)
    : clock_(&clock), last_updated_(clock.wall_now()) {}

void DeviceStateManager::stamp() {
    last_updated_ = clock_->wall_now();
}

void DeviceStateManager::update_current_device(std::optional<PrioritizedMicrophoneDevice> device) {
    current_device_ = std::move(device);
    stamp();
    // Reads the member, because `device` has been moved from by now.
    if (current_device_) {
        log()->debug("🎤 [DeviceStateManager] Current device updated to: '{}'",
                     current_device_->name);
    } else {
        log()->debug("🎤 [DeviceStateManager] Current device cleared");
    }
}

void DeviceStateManager::set_user_override(std::string device_id) {
    // Logged before the move below, which leaves `device_id` unspecified.
    log()->info("🎤 [DeviceStateManager] Setting user override to: {}", device_id);
    user_override_ = std::move(device_id);
    auto_selection_active_ = false;
    stamp();
}

void DeviceStateManager::clear_user_override() {
    log()->info("🎤 [DeviceStateManager] Clearing user override, resuming automatic selection");
    user_override_.reset();
    auto_selection_active_ = true;
    stamp();
}

void DeviceStateManager::update_available_devices(
    std::vector<PrioritizedMicrophoneDevice> devices) {
    // Replaces the list alone: a current device or override absent from the new list stays set.
    available_devices_ = std::move(devices);
    stamp();
    log()->debug("🎤 [DeviceStateManager] Available devices updated: {} devices",
                 available_devices_.size());
    for (const auto& device : available_devices_) {
        log()->debug("  - {} (Priority: {}, Type: {})", device.name, device.priority,
                     device_type_name(device.device_type));
    }
}

bool DeviceStateManager::find_device(std::string_view device_id) const {
    return std::any_of(available_devices_.begin(), available_devices_.end(),
                       [&](const auto& device) { return device.id == device_id; });
}

DeviceStateInfo DeviceStateManager::snapshot() const {
    DeviceStateInfo info;
    if (current_device_) {
        // Id and name come from the same device, so they are both set or both empty.
        info.current_device_id = current_device_->id;
        info.current_device_name = current_device_->name;
    }
    info.user_override = user_override_;
    info.auto_selection_active = auto_selection_active_;
    info.available_device_count = available_devices_.size();
    info.last_updated = last_updated_;
    return info;
}

std::vector<std::string> DeviceStateManager::consistency_issues() const {
    std::vector<std::string> issues;
    // With "a" and "b" listed, an override of "c" and a current device "a" give one issue, for the
    // override. With neither set there is none, even for an empty list.
    if (user_override_ && !find_device(*user_override_)) {
        issues.push_back(
            fmt::format("User override device '{}' is not available", *user_override_));
    }
    if (current_device_ && !find_device(current_device_->id)) {
        issues.push_back(
            fmt::format("Current device '{}' is not in available devices", current_device_->id));
    }
    // The override setters keep this pair apart, so this tests the class's own rule rather than an
    // outside event.
    if (user_override_ && auto_selection_active_) {
        issues.push_back("User override is set but auto-selection is still active");
    }
    return issues;
}

}  // namespace velmora::audio
