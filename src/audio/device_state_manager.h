#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/microphone_device.h"
#include "audio/system_time_json.h"
#include "common/json.h"

namespace velmora {
class Clock;
}

namespace velmora::audio {

// A copy of the selection state, as `get_device_state_info` answers it.
struct DeviceStateInfo {
    std::optional<std::string> current_device_id;
    std::optional<std::string> current_device_name;
    std::optional<std::string> user_override;
    bool auto_selection_active = true;
    std::size_t available_device_count = 0;
    std::optional<SystemTime> last_updated;
};

// The record form, keys in field order; fails only for a time before 1970.
std::expected<json::OrderedJson, std::string> device_state_info_json(const DeviceStateInfo& info);

// The microphone manager's record of the selection: ranked devices, the device in use, the
// user's choice and whether automatic selection is on. No lock of its own: the manager holds
// it behind a read-write lock. Every mutator stamps `last_updated` with the wall clock, even
// when it changes nothing, and keeps "automatic selection off" equal to "an override is set".
class DeviceStateManager {
  public:
    // The clock outlives the record.
    explicit DeviceStateManager(Clock& clock);

    void update_current_device(std::optional<PrioritizedMicrophoneDevice> device);
    // The id need not be listed; consistency_issues reports it then.
    void set_user_override(std::string device_id);
    void clear_user_override();
    void update_available_devices(std::vector<PrioritizedMicrophoneDevice> devices);

    // Exact byte comparison of ids.
    bool find_device(std::string_view device_id) const;
    DeviceStateInfo snapshot() const;
    // In this order, each when it holds: the override is not listed, the current device is not
    // listed, an override is set while automatic selection is on.
    std::vector<std::string> consistency_issues() const;

    const std::vector<PrioritizedMicrophoneDevice>& available_devices() const {
        return available_devices_;
    }
    const std::optional<PrioritizedMicrophoneDevice>& current_device() const {
        return current_device_;
    }
    const std::optional<std::string>& user_override() const { return user_override_; }
    const std::optional<SystemTime>& last_updated() const { return last_updated_; }
    bool auto_selection_active() const { return auto_selection_active_; }

  private:
    void stamp();

    Clock* clock_;
    std::vector<PrioritizedMicrophoneDevice> available_devices_;
    std::optional<PrioritizedMicrophoneDevice> current_device_;
    std::optional<std::string> user_override_;
    std::optional<SystemTime> last_updated_;
    bool auto_selection_active_ = true;
};

}  // namespace velmora::audio
