#pragma once

// The polling device monitor: a thread of its own lists the active capture endpoints about once
// a second and reports every endpoint that arrived or left since the last listing, as
// DeviceChangeEvents over a channel whose receiving end the microphone manager holds.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_endpoints.h"
#include "audio/microphone_device.h"
#include "common/channel.h"
#include "common/clock.h"

namespace velmora::audio {

// One entry of a monitor listing: no default flag, no rank.
struct MonitoredDevice {
    std::string id;  // compared byte for byte
    std::string name;
    friend bool operator==(const MonitoredDevice&, const MonitoredDevice&) = default;
};

// The active capture endpoints in the platform's order, or an error text. An endpoint whose id
// cannot be read is left out; one whose name cannot be read is "Audio Device {n}". A wait for
// the audio system ends with an error once `stop` is requested.
std::expected<std::vector<MonitoredDevice>, std::string> list_devices_for_monitor(
    AudioEndpoints& endpoints, std::stop_token stop = {});

// Removed for every id of `previous` missing from `current` (in `previous` order), then Added
// for every id of `current` missing from `previous` (in `current` order). Names play no part.
std::vector<DeviceChangeEvent> diff_listings(const std::vector<MonitoredDevice>& previous,
                                             const std::vector<MonitoredDevice>& current);

// Where a polling loop sends its events: the sending end of the current registration, tagged
// with that registration's generation so a loop of an earlier one never sends into, or empties,
// a later one's channel. The loop only ever tries the lock; whoever holds it delays the loop's
// events to a later poll.
struct SenderSlot {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::optional<Sender<DeviceChangeEvent>> sender;
};

// The body of a polling thread for the registration `generation`: lists at once, then once a
// second (after n failed listings in a row, 2 s + n * 0.5 s) until `stop` is requested (which
// also abandons a listing under way), the slot passes to another registration or ten listings
// in a row fail. On leaving it empties the slot if the slot still holds its own registration's
// sender, which ends that channel. Without `known` the first listing is the baseline; with it,
// the first listing is reported against the devices the receiver already knows.
void run_monitoring_loop(AudioEndpoints& endpoints, Clock& clock, SenderSlot& slot,
                         std::uint64_t generation, std::stop_token stop,
                         std::optional<std::vector<MonitoredDevice>> known = std::nullopt);

// The monitor's handle. Registering starts one polling thread and answers the receiving end of
// a new channel; registering again or unregistering stops the earlier thread and waits for it
// (a listing under way is abandoned), so there is never more than one polling thread.
// Registration and unregistration may be called from any thread, one waits for the other.
class DeviceMonitor {
  public:
    DeviceMonitor(std::shared_ptr<AudioEndpoints> endpoints, Clock& clock);
    // Stops the polling thread and waits for it.
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // The receiving end of a new channel; the channel of an earlier registration ends. An
    // error when the polling thread cannot be started (nothing is registered then). `known`:
    // the devices the receiver already knows, the first listing is reported against them.
    std::expected<Receiver<DeviceChangeEvent>, std::string> register_monitoring(
        std::optional<std::vector<MonitoredDevice>> known = std::nullopt);
    // Stops polling, abandoning a listing under way, and ends the channel: its receiver gets the
    // events already queued, then the end. Harmless when nothing is registered.
    void unregister_monitoring();

  private:
    void stop_thread();

    std::shared_ptr<AudioEndpoints> endpoints_;
    Clock& clock_;
    // Serialises registration and unregistration, including their wait for the old thread.
    std::mutex control_;
    std::shared_ptr<SenderSlot> slot_ = std::make_shared<SenderSlot>();
    // Last, so it stops before the members it uses go away.
    std::jthread thread_;
};

}  // namespace velmora::audio
