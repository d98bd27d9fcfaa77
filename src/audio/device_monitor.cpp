/*
 * Polls the active capture endpoints on a background thread and turns the differences between
 * listings into Added and Removed events on a channel. Registering stops the earlier thread, puts
 * a new sender into the shared slot under a raised generation and starts the loop. The loop
 * compares each successful listing by id with the last one it has settled with the receiver, and
 * sends through the slot only while the generation still matches. The slot's mutex guards sender
 * and generation between the loop and its controller; a second mutex keeps registering and
 * unregistering from overlapping.
 */
#include "audio/device_monitor.h"

#include <system_error>
#include <utility>

#include "audio/device_enumeration.h"
#include "common/logging.h"

namespace velmora::audio {

namespace {

constexpr std::chrono::milliseconds kPollInterval{1000};
// With n failed listings in a row the wait is 2000 + n * 500 ms: 2500 ms after the first failure,
// 6500 ms after the ninth.
constexpr std::chrono::milliseconds kBackoffBase{2000};
constexpr std::chrono::milliseconds kBackoffStep{500};
// Pause between attempts to lock a busy slot during cleanup; it plays no part in the polling
// rhythm.
constexpr std::chrono::milliseconds kRetryInterval{100};
// The tenth failed listing in a row ends the loop.
constexpr std::uint32_t kMaxConsecutiveFailures = 9;

std::shared_ptr<spdlog::logger> monitor_log() {
    return logging::logger("velmora_lib::wmi_device_monitor");
}

// The monitor words the failed step of a name in a line of its own before the reason.
void log_name_failure_step(const EndpointTextError& error) {
    const auto log = monitor_log();
    switch (error.failure) {
        case EndpointTextFailure::OpenProperties:
            log->warn("🎤 [WMI] Failed to open property store: {}", error.diagnostic);
            return;
        case EndpointTextFailure::Read:
            log->warn("🎤 [WMI] Failed to get friendly name property: {}", error.diagnostic);
            return;
        case EndpointTextFailure::UnexpectedType:
            log->warn("🎤 [WMI] Unexpected PROPVARIANT type: {}", error.diagnostic);
            return;
        case EndpointTextFailure::Conversion:
            log->warn("🎤 [WMI] Failed to convert device name to string: {}", error.diagnostic);
            return;
    }
}

// Falls back to a name counted from one when the platform's name fails or is empty: index 0
// becomes "Audio Device 1", while the log lines keep the zero-based index. The number is the
// position in the current collection, so it may shift between polls; since listings are compared
// by id, such a shift raises no event.
std::string monitored_name(AudioEndpoint& endpoint, std::uint32_t index) {
    const auto log = monitor_log();
    auto name = endpoint.friendly_name();
    std::string reason;
    if (!name) {
        log_name_failure_step(name.error());
        reason = friendly_name_failure_reason(name.error());
    } else if (name->empty()) {
        log->warn("🎤 [WMI] Device friendly name is empty");
        reason = "Device friendly name is empty";
    } else {
        return std::move(*name);
    }
    log->warn("🎤 [WMI] Failed to get friendly name for device {}: {}", index, reason);
    return "Audio Device " + std::to_string(index + 1);
}

bool contains_id(const std::vector<MonitoredDevice>& listing, const std::string& id) {
    for (const auto& device : listing) {
        if (device.id == id) {
            return true;
        }
    }
    return false;
}

// Tells the loop what to do with its baseline: Sent moves it forward, SlotBusy keeps it so the
// same changes are found again at the next poll, and Withdrawn ends the loop.
enum class Delivery {
    Sent,
    SlotBusy,
    Withdrawn,
};

// Sends the events through the slot when it still belongs to `generation`.
Delivery deliver(SenderSlot& slot, std::uint64_t generation,
                 std::vector<DeviceChangeEvent> events) {
    const auto log = monitor_log();
    // The lock is settled before the first event goes out, so a busy slot means nothing of the
    // batch was sent and the whole batch can be worked out again without repeating an event.
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        log->warn("🎤 [WMI] ⚠️ Could not acquire sender lock, delaying event transmission");
        return Delivery::SlotBusy;
    }
    // A raised generation cuts off an older loop even when the slot already holds a newer sender.
    if (slot.generation != generation || !slot.sender) {
        log->warn("🎤 [WMI] ⚠️ Event sender is None, cannot send device changes");
        return Delivery::Withdrawn;
    }
    std::size_t failed = 0;
    for (auto& event : events) {
        log->info("🎤 [WMI] Sending device change event: {}", debug_form(event));
        // The event is moved away here, so it has to be logged before this line. A closed channel
        // does not stop the batch, and the result is still Sent, so failed events are not tried
        // again.
        if (!slot.sender->send(std::move(event))) {
            log->error("🎤 [WMI] ❌ Failed to send device change event: channel closed");
            ++failed;
        }
    }
    if (failed > 0) {
        log->warn("🎤 [WMI] ⚠️ Failed to send {} device change events", failed);
    }
    return Delivery::Sent;
}

// Empties the slot if it still holds this registration's sender. A slot busy while the loop
// was asked to stop is left to the registration that stops it; a loop that gave up by itself
// waits for the slot, so its channel always ends and the manager can register again.
void clear_own_sender(Clock& clock, SenderSlot& slot, std::uint64_t generation,
                      std::stop_token stop) {
    for (;;) {
        std::unique_lock lock(slot.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            // Unregistering raises the generation and empties the slot itself, so nothing is left
            // to do here then. The reset matters when the loop gave up by itself, or was stopped
            // with its generation still current, as when registering again or destroying the
            // monitor.
            if (slot.generation == generation && slot.sender) {
                slot.sender.reset();
                monitor_log()->info("🎤 [WMI] ✅ Event sender cleared during cleanup");
            }
            return;
        }
        if (stop.stop_requested() || !clock.sleep_for(kRetryInterval, stop)) {
            return;
        }
    }
}

}  // namespace

std::expected<std::vector<MonitoredDevice>, std::string> list_devices_for_monitor(
    AudioEndpoints& endpoints, std::stop_token stop) {
    const auto log = monitor_log();
    // Declared first so it is given back after every object opened under it.
    auto session = endpoints.initialize();
    if (!session) {
        return std::unexpected("Failed to initialize COM: " + session.error());
    }
    auto enumerator = endpoints.open_enumerator(std::move(stop));
    if (!enumerator) {
        log->error("🎤 [WMI] Failed to create device enumerator: {}", enumerator.error());
        return std::unexpected("Failed to create device enumerator: " + enumerator.error());
    }
    auto collection = (*enumerator)->active_capture_endpoints();
    if (!collection) {
        log->error("🎤 [WMI] Failed to enumerate audio endpoints: {}", collection.error());
        return std::unexpected("Failed to enumerate audio endpoints: " + collection.error());
    }
    const auto count = (*collection)->count();
    if (!count) {
        log->error("🎤 [WMI] Failed to get device count: {}", count.error());
        return std::unexpected("Failed to get device count: " + count.error());
    }

    std::vector<MonitoredDevice> listing;
    std::uint32_t errors = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto endpoint = (*collection)->item(i);
        if (!endpoint) {
            log->warn("🎤 [WMI] Failed to get device {}: {}", i, endpoint.error());
            ++errors;
            continue;
        }
        // The id is read before the name because an entry without one could not be compared. An
        // endpoint skipped here is simply absent from the listing, unlike one with an unreadable
        // name, which stays in under a substitute.
        auto id = (*endpoint)->id();
        if (!id) {
            if (id.error().failure == EndpointTextFailure::Conversion) {
                log->warn("🎤 [WMI] Failed to convert device {} ID to string: {}", i,
                          id.error().diagnostic);
            } else {
                log->warn("🎤 [WMI] Failed to get device {} ID: {}", i, id.error().diagnostic);
            }
            ++errors;
            continue;
        }
        listing.push_back({std::move(*id), monitored_name(**endpoint, i)});
    }
    if (errors > 0) {
        log->warn("🎤 [WMI] ⚠️ Encountered {} errors during device enumeration", errors);
    }
    // With three endpoints reported and none readable, an empty listing would look as if all
    // devices had been unplugged, so this is an error and the caller's baseline stays. A count of
    // zero is a valid empty listing and does lead to Removed events.
    if (*count > 0 && listing.empty()) {
        return std::unexpected("Failed to enumerate any devices despite " + std::to_string(*count) +
                               " devices being reported");
    }
    return listing;
}

// Searches the other listing for every entry, which costs the product of both sizes. From {A, B}
// to {B, C} it gives Removed A, then Added C. A Removed event carries the name from the old
// listing, an Added event the name from the new one.
std::vector<DeviceChangeEvent> diff_listings(const std::vector<MonitoredDevice>& previous,
                                             const std::vector<MonitoredDevice>& current) {
    std::vector<DeviceChangeEvent> events;
    for (const auto& device : previous) {
        if (!contains_id(current, device.id)) {
            events.push_back({DeviceChangeType::Removed, device.id, device.name});
        }
    }
    for (const auto& device : current) {
        if (!contains_id(previous, device.id)) {
            events.push_back({DeviceChangeType::Added, device.id, device.name});
        }
    }
    return events;
}

void run_monitoring_loop(AudioEndpoints& endpoints, Clock& clock, SenderSlot& slot,
                         std::uint64_t generation, std::stop_token stop,
                         std::optional<std::vector<MonitoredDevice>> known) {
    const auto log = monitor_log();
    log->info("🎤 [WMI] Starting WMI monitoring loop in blocking thread...");
    // The listing the receiver has been told about: replaced only once the events that lead
    // from it to a newer listing have been sent.
    std::vector<MonitoredDevice> previous = known.value_or(std::vector<MonitoredDevice>{});
    // Sends what changed since `previous`; false once the slot belongs to another registration.
    const auto report = [&](std::vector<MonitoredDevice> current) {
        auto events = diff_listings(previous, current);
        if (events.empty()) {
            // No id came or went, but names or order may have changed; taking over the new listing
            // lets a later Removed event carry the latest name.
            previous = std::move(current);
            return true;
        }
        log->info("🎤 [WMI] Detected {} device changes", events.size());
        const auto delivery = deliver(slot, generation, std::move(events));
        // After a busy slot the old baseline stays, so the next poll compares against it again. A
        // device that arrived and left in between then causes no event at all.
        if (delivery == Delivery::Sent) {
            previous = std::move(current);
        }
        return delivery != Delivery::Withdrawn;
    };

    bool registered = true;
    if (auto initial = list_devices_for_monitor(endpoints, stop)) {
        log->info("🎤 [WMI] Initial device count: {}", initial->size());
        // An engaged but empty `known` differs from none: it reports every device found as Added,
        // whereas without `known` the first listing is taken over silently.
        if (known) {
            registered = report(std::move(*initial));
        } else {
            previous = std::move(*initial);
        }
    } else {
        log->error("🎤 [WMI] ❌ Failed to get initial device list: {}", initial.error());
        // Whatever is in `previous` remains the baseline. If it is empty, the first listing that
        // succeeds later reports all its devices as Added.
        if (previous.empty()) {
            log->warn("🎤 [WMI] ⚠️ Starting with empty device list");
        } else {
            log->warn("🎤 [WMI] ⚠️ Starting with the {} devices already known",
                      previous.size());
        }
    }

    // Counts failures of the polls below only. A failed initial listing is not included, so the
    // first poll still comes after the normal one-second wait.
    std::uint32_t failures = 0;
    while (registered) {
        const auto wait = failures == 0 ? kPollInterval : kBackoffBase + failures * kBackoffStep;
        // A listing abandoned because of a stop request comes back as an error and is counted as a
        // failure; this check, reached through `continue`, then ends the loop before another wait.
        if (stop.stop_requested() || !clock.sleep_for(wait, stop)) {
            log->info("🎤 [WMI] Monitoring stop requested, exiting loop");
            break;
        }
        auto current = list_devices_for_monitor(endpoints, stop);
        if (!current) {
            ++failures;
            log->error("🎤 [WMI] ❌ Failed to get current devices (failure {}): {}", failures,
                       current.error());
            if (failures > kMaxConsecutiveFailures) {
                log->error("🎤 [WMI] ❌ Too many consecutive failures ({}), stopping monitoring",
                           failures);
                break;
            }
            log->warn("🎤 [WMI] ⚠️ Continuing monitoring despite enumeration failure");
            continue;
        }
        if (failures > 0) {
            log->info("🎤 [WMI] ✅ Device enumeration recovered after {} failures", failures);
            failures = 0;
        }
        registered = report(std::move(*current));
    }
    log->info("🎤 [WMI] WMI monitoring loop stopped");
    clear_own_sender(clock, slot, generation, stop);
}

DeviceMonitor::DeviceMonitor(std::shared_ptr<AudioEndpoints> endpoints, Clock& clock)
    : endpoints_(std::move(endpoints)), clock_(clock) {}

// The thread holds the clock by reference, so it must have ended before the owner of that clock
// may let it go.
DeviceMonitor::~DeviceMonitor() {
    stop_thread();
}

void DeviceMonitor::stop_thread() {
    // Joining a jthread that has no thread throws, so the check makes this harmless before the
    // first registration and after an earlier stop. It must not run on the polling thread, which
    // would be waiting for itself.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

std::expected<Receiver<DeviceChangeEvent>, std::string> DeviceMonitor::register_monitoring(
    std::optional<std::vector<MonitoredDevice>> known) {
    const auto log = monitor_log();
    log->info("🎤 [WMI] Starting WMI device monitoring registration...");
    std::lock_guard control(control_);
    // The old loop has fully ended before the slot is refilled, so two loops never poll side by
    // side.
    stop_thread();
    auto [sender, receiver] = make_channel<DeviceChangeEvent>();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(slot_->mutex);
        generation = ++slot_->generation;
        // The earlier registration's channel ends here, unless its loop already ended it.
        slot_->sender = std::move(sender);
    }
    try {
        // The slot is shared and the generation copied, so the loop keeps the number it was
        // started with while the slot's own may move on. jthread passes its stop token as the
        // argument, and `mutable` allows `known` to be moved out of the closure.
        thread_ = std::jthread([endpoints = endpoints_, &clock = clock_, slot = slot_, generation,
                                known = std::move(known)](std::stop_token stop) mutable {
            run_monitoring_loop(*endpoints, clock, *slot, generation, stop, std::move(known));
        });
    } catch (const std::system_error& error) {
        // No loop exists to empty the slot in this case, so the sender is dropped here. The raised
        // generation can stay, since the next registration raises it again.
        std::lock_guard guard(slot_->mutex);
        slot_->sender.reset();
        log->error("🎤 [WMI] ❌ Failed to start device monitor thread: {}", error.what());
        return std::unexpected(std::string("Failed to start device monitor thread: ") +
                               error.what());
    }
    log->info("🎤 [WMI] ✅ WMI device monitoring registered successfully");
    return std::move(receiver);
}

void DeviceMonitor::unregister_monitoring() {
    const auto log = monitor_log();
    log->info("🎤 [WMI] Unregistering WMI device monitoring...");
    std::lock_guard control(control_);
    // The stop request comes first so the loop can abandon a wait or listing while the slot is
    // being emptied. Without a running thread it does nothing.
    thread_.request_stop();
    {
        std::lock_guard guard(slot_->mutex);
        // Raising the generation under the slot's lock waits for a batch being sent and turns away
        // later ones. The join follows once the lock is released.
        ++slot_->generation;
        slot_->sender.reset();
    }
    stop_thread();
    log->info("🎤 [WMI] ✅ WMI device monitoring unregistered successfully");
}

}  // namespace velmora::audio
