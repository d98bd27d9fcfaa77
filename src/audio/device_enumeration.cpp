/*
 * Lists the active capture endpoints as microphones, logging each step. A session with the audio
 * system is opened first and held while the enumerator, the collection and the endpoints are used.
 * Failing to reach the list is an error for the caller, whereas trouble with one endpoint only
 * drops that endpoint or gives it a substitute name. A successful listing is never empty, because
 * two fallback devices are added when no endpoint could be read.
 */
#include "audio/device_enumeration.h"

#include <fmt/format.h>

#include <optional>

#include "common/logging.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Name given to the default endpoint when its own can't be read.
constexpr std::string_view kDefaultSubstituteName = "Podrazumevani mikrofon";
// This name and the next are shared by the enumeration's fallback devices and the mock devices;
// the ids tell the two pairs apart.
constexpr std::string_view kFallbackDefaultName = "Default Microphone (Fallback)";
constexpr std::string_view kFallbackSystemName = "System Microphone (Fallback)";

// The default endpoint's id, or none with the reason logged; never fatal.
std::optional<std::string> default_endpoint_id(EndpointEnumerator& enumerator) {
    log()->info("🎤 [AUDIO] Getting default audio capture device...");
    auto endpoint = enumerator.default_capture_endpoint();
    if (!endpoint) {
        log()->warn("🎤 [AUDIO] ⚠️ No default device found: {}", endpoint.error());
        return std::nullopt;
    }
    log()->info("🎤 [AUDIO] ✅ Default device found");
    auto id = (*endpoint)->id();
    if (!id) {
        // The kind of failure changes only the wording of the log line; both end with no default
        // id.
        if (id.error().failure == EndpointTextFailure::Conversion) {
            log()->warn("🎤 [AUDIO] ⚠️ Failed to convert default device ID to string: {}",
                        id.error().diagnostic);
        } else {
            log()->warn("🎤 [AUDIO] ⚠️ Failed to get default device ID: {}",
                        id.error().diagnostic);
        }
        return std::nullopt;
    }
    log()->info("🎤 [AUDIO] ✅ Default device ID: {}", *id);
    return std::move(*id);
}

// One endpoint as a device, or none when it cannot be fetched or its id read.
std::optional<MicrophoneDevice> read_endpoint(EndpointCollection& collection, std::uint32_t index,
                                              const std::optional<std::string>& default_id) {
    // The endpoint is a local, so it is released on return, before the caller's loop fetches the
    // next one.
    auto endpoint = collection.item(index);
    if (!endpoint) {
        log()->error("🎤 [AUDIO] ❌ Failed to get device {}: {}", index, endpoint.error());
        return std::nullopt;
    }
    auto id = (*endpoint)->id();
    // Without an id the device couldn't be selected or matched later, so it is dropped, whereas a
    // missing name is merely replaced.
    if (!id) {
        if (id.error().failure == EndpointTextFailure::Conversion) {
            log()->error("🎤 [AUDIO] ❌ Failed to convert device {} ID to string: {}", index,
                         id.error().diagnostic);
        } else {
            log()->error("🎤 [AUDIO] ❌ Failed to get device {} ID: {}", index,
                         id.error().diagnostic);
        }
        return std::nullopt;
    }
    MicrophoneDevice device{std::move(*id), {}, false};
    // When the default id is unknown, none of the devices is marked as default.
    device.is_default = default_id && *default_id == device.id;
    log()->info("🎤 [AUDIO] ✅ Device {} ID: {} (default: {})", index, device.id, device.is_default);

    // An empty name that was read successfully is kept as it is; only a failed read gets a
    // substitute. A non-default endpoint at index 2 then becomes "Mikrofon 3", even if index 0 or
    // 1 was skipped.
    if (auto name = (*endpoint)->friendly_name(); name) {
        log()->info("🎤 [AUDIO] ✅ Device {} real name: {}", index, *name);
        device.name = std::move(*name);
    } else {
        log()->warn("🎤 [AUDIO] ⚠️ Failed to get device {} friendly name: {}", index,
                    friendly_name_failure_reason(name.error()));
        // Counts skipped endpoints too, so a name stays tied to the endpoint's position.
        device.name = device.is_default ? std::string(kDefaultSubstituteName)
                                        : fmt::format("Mikrofon {}", index + 1);
    }
    log()->info("🎤 [AUDIO] ✅ Device {} final name: {}", index, device.name);
    return device;
}

// Everything after joining the audio system; the caller's session outlives every object
// opened here.
std::expected<std::vector<MicrophoneDevice>, std::string> list_capture_devices(
    AudioEndpoints& endpoints, std::stop_token stop) {
    // Opens the enumerator, lists the endpoints, counts them and reads them one by one. The first
    // three steps return an error when they fail, since no list can be built without them.
    log()->info("🎤 [AUDIO] Creating device enumerator...");
    auto enumerator = endpoints.open_enumerator(std::move(stop));
    if (!enumerator) {
        log()->error("🎤 [AUDIO] ❌ Failed to create device enumerator: {}", enumerator.error());
        return std::unexpected(
            fmt::format("Failed to create device enumerator: {}", enumerator.error()));
    }
    log()->info("🎤 [AUDIO] ✅ Device enumerator created successfully");

    log()->info("🎤 [AUDIO] Enumerating audio capture endpoints...");
    auto collection = (*enumerator)->active_capture_endpoints();
    if (!collection) {
        log()->error("🎤 [AUDIO] ❌ Failed to enumerate audio endpoints: {}", collection.error());
        return std::unexpected(
            fmt::format("Failed to enumerate audio endpoints: {}", collection.error()));
    }
    log()->info("🎤 [AUDIO] ✅ Audio endpoints enumerated successfully");

    const auto count = (*collection)->count();
    if (!count) {
        log()->error("🎤 [AUDIO] ❌ Failed to get device count: {}", count.error());
        return std::unexpected(fmt::format("Failed to get device count: {}", count.error()));
    }
    log()->info("🎤 [AUDIO] ✅ Found {} audio capture devices", *count);

    // Looked up once before the loop and compared with each endpoint's id. A failure is already
    // logged there and costs only the default mark.
    const auto default_id = default_endpoint_id(**enumerator);

    log()->info("🎤 [AUDIO] Processing {} devices...", *count);
    std::vector<MicrophoneDevice> devices;
    for (std::uint32_t index = 0; index < *count; ++index) {
        log()->info("🎤 [AUDIO] Processing device {}/{}", index + 1, *count);
        if (auto device = read_endpoint(**collection, index, default_id)) {
            devices.push_back(std::move(*device));
            log()->info("🎤 [AUDIO] ✅ Device {} added to list", index);
        }
    }
    log()->info("🎤 [AUDIO] Enumeration complete. Found {} valid devices", devices.size());

    // Covers both no active endpoints and a list in which none could be read. Callers get a
    // success in either case and can recognise these entries only by their ids.
    if (devices.empty()) {
        log()->warn(
            "🎤 [AUDIO] ⚠️ No devices found, creating comprehensive fallback devices");
        devices.push_back({"fallback_default", std::string(kFallbackDefaultName), true});
        devices.push_back({"fallback_system", std::string(kFallbackSystemName), false});
        log()->info("🎤 [AUDIO] ✅ Added {} fallback devices", devices.size());
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        log()->info("🎤 [AUDIO] Final device {}: {} (ID: {}, default: {})", i, devices[i].name,
                    devices[i].id, devices[i].is_default);
    }
    log()->info("🎤 [AUDIO] ✅ Audio device enumeration completed successfully");
    return devices;
}

}  // namespace

// Turns the kind of failure into the text that the log line puts after "friendly name". The Read
// case leaves the switch and shares the final return, which also gives a result for a value
// outside the enumeration.
std::string friendly_name_failure_reason(const EndpointTextError& error) {
    switch (error.failure) {
        case EndpointTextFailure::OpenProperties:
            return fmt::format("Failed to open property store: {}", error.diagnostic);
        case EndpointTextFailure::UnexpectedType:
            return fmt::format("Unexpected PROPVARIANT type: {}", error.diagnostic);
        case EndpointTextFailure::Conversion:
            return fmt::format("Failed to convert name: {}", error.diagnostic);
        case EndpointTextFailure::Read:
            break;
    }
    return fmt::format("Failed to get friendly name: {}", error.diagnostic);
}

// The stop token goes only to the opening of the enumerator; joining the audio system takes none.
// The session must be opened on the thread that does the listing, as its membership belongs to
// that thread.
std::expected<std::vector<MicrophoneDevice>, std::string> enumerate_audio_devices(
    AudioEndpoints& endpoints, std::stop_token stop) {
    log()->info("🎤 [AUDIO] Starting Windows audio device enumeration...");
    log()->info("🎤 [AUDIO] Initializing COM...");
    auto session = endpoints.initialize();
    if (!session) {
        log()->error("🎤 [AUDIO] ❌ Failed to initialize COM: {}", session.error());
        return std::unexpected(fmt::format("Failed to initialize COM: {}", session.error()));
    }
    // Both outcomes carry on. RPC_E_CHANGED_MODE means that COM was already initialized on this
    // thread with another concurrency model, which is no obstacle to the listing.
    if ((*session)->ownership() == SessionOwnership::Owned) {
        log()->info("🎤 [AUDIO] ✅ COM initialized successfully");
    } else {
        log()->info("🎤 [AUDIO] ✅ COM already initialized (RPC_E_CHANGED_MODE)");
    }
    // The session is released when it goes out of scope here, after every object above it.
    return list_capture_devices(endpoints, std::move(stop));
}

// Makes two fixed devices without touching the audio system, the first marked as default. The
// warning goes to the manager's logger rather than to the one used in the rest of the enumeration.
std::vector<MicrophoneDevice> create_mock_devices() {
    logging::logger("velmora_lib::smart_audio_manager")
        ->warn("🎤 [SmartAudioManager] Creating mock device fallback");
    return {{"mock_default", std::string(kFallbackDefaultName), true},
            {"mock_system", std::string(kFallbackSystemName), false}};
}

}  // namespace velmora::audio
