#include "audio/smart_audio_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "audio/device_enumeration.h"
#include "audio/microphone_choice_files.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib::smart_audio_manager");
}

// Returns a copy, so the caller can go on using the device after read_state has returned and the
// list has changed.
std::optional<PrioritizedMicrophoneDevice> listed_device(const DeviceStateManager& state,
                                                         std::string_view id) {
    const auto& devices = state.available_devices();
    const auto listed =
        std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
    if (listed == devices.end()) {
        return std::nullopt;
    }
    return *listed;
}

// The list is stored in the order prioritize_devices gave it, so the front entry is the automatic
// choice. An empty list gives no device.
std::optional<PrioritizedMicrophoneDevice> first_device(const DeviceStateManager& state) {
    const auto& devices = state.available_devices();
    return devices.empty() ? std::nullopt
                           : std::optional<PrioritizedMicrophoneDevice>(devices.front());
}

}  // namespace

// Matches the whole id. An id missing here would be treated as a real device by the refresh,
// listed among the known devices and allowed to stay current.
bool is_stand_in_id(std::string_view id) {
    return id == "fallback_default" || id == "fallback_system" || id == "mock_default" ||
           id == "mock_system";
}

// Saves overlap, and a slower one may land an older copy after a newer one has landed: a save
// that finds the state changed since its copy writes again, so the file always ends with the
// last state.
template <typename Copy, typename Write>
std::expected<void, std::string> write_until_settled(const Copy& copy, const Write& write) {
    // Example: the copy is A and A is written; if the state is B by then, B is written and the
    // state compared again, and the loop ends once the two are equal. A failed write returns at
    // once and is not tried again.
    auto written_copy = copy();
    for (;;) {
        if (auto written = write(written_copy); !written) {
            return written;
        }
        auto now = copy();
        if (now == written_copy) {
            return {};
        }
        written_copy = std::move(now);
    }
}

// Two issues a and b give ["a", "b"], and an empty list gives [].
std::string issue_list_text(const std::vector<std::string>& issues) {
    std::string text = "[";
    for (std::size_t i = 0; i < issues.size(); ++i) {
        text += (i == 0 ? "" : ", ") + debug_quoted(issues[i]);
    }
    return text + "]";
}

// An empty writer is replaced by the function that writes the real file, so both members can be
// called without a check. The monitor is built from endpoints_ and not from the parameter, which
// has been moved from by then; this relies on endpoints_ being declared before monitor_.
SmartAudioManager::SmartAudioManager(std::shared_ptr<AudioEndpoints> endpoints, Clock& clock,
                                     DeviceSettingsWriter writer,
                                     SettingsChoiceWriter settings_writer)
    : endpoints_(std::move(endpoints)),
      clock_(&clock),
      write_device_settings_(writer ? std::move(writer)
                                    : DeviceSettingsWriter(write_device_settings)),
      write_settings_choice_(settings_writer ? std::move(settings_writer)
                                             : SettingsChoiceWriter(write_selected_microphone)),
      engine_(new_priority_engine()),
      monitor_(std::make_unique<DeviceMonitor>(endpoints_, clock)),
      state_(clock) {}

// The order matters. The stop request comes first so that a device listing in progress can give
// up, then processing is closed under its lock, and late work is joined last, after the guard's
// scope has ended: joining with the lock held would deadlock with work waiting for it.
SmartAudioManager::~SmartAudioManager() {
    ending_.request_stop();
    {
        std::lock_guard guard(processing_lock_);
        shut_down_ = true;
        processing_ = {};
    }
    late_work_.join_all();
}

std::optional<PrioritizedMicrophoneDevice> SmartAudioManager::get_current_device() const {
    return read_state([](const DeviceStateManager& state) { return state.current_device(); });
}

std::vector<PrioritizedMicrophoneDevice> SmartAudioManager::get_available_devices() const {
    return read_state([](const DeviceStateManager& state) { return state.available_devices(); });
}

bool SmartAudioManager::is_auto_selection_active() const {
    return read_state(
        [](const DeviceStateManager& state) { return state.auto_selection_active(); });
}

std::optional<std::string> SmartAudioManager::get_user_override() const {
    return read_state([](const DeviceStateManager& state) { return state.user_override(); });
}

// Empty in two cases: no override is set, or the override names a device that is not in the list.
std::optional<PrioritizedMicrophoneDevice> SmartAudioManager::get_user_override_device() const {
    return read_state([](const DeviceStateManager& state) {
        const auto& id = state.user_override();
        return id ? listed_device(state, *id) : std::nullopt;
    });
}

DeviceStateInfo SmartAudioManager::read_device_state_info() const {
    return read_state([](const DeviceStateManager& state) { return state.snapshot(); });
}

std::vector<std::string> SmartAudioManager::validate_state_consistency() const {
    return read_state([](const DeviceStateManager& state) { return state.consistency_issues(); });
}

// The pointer is not owned and is null until store_app_handle has run, so callers have to test it.
shell::Shell* SmartAudioManager::get_app_handle() const {
    std::lock_guard guard(app_lock_);
    return app_;
}

void SmartAudioManager::store_app_handle(shell::Shell& app) {
    std::lock_guard guard(app_lock_);
    app_ = &app;
}

void SmartAudioManager::store_event_receiver(Receiver<DeviceChangeEvent> receiver) {
    std::lock_guard guard(receiver_lock_);
    receiver_.emplace(std::move(receiver));
}

// The exchange leaves the member empty, so a second caller gets nothing. A plain move would leave
// the optional engaged around a moved-from receiver, and is_monitoring_active would go on counting
// it.
std::optional<Receiver<DeviceChangeEvent>> SmartAudioManager::take_event_receiver() {
    std::lock_guard guard(receiver_lock_);
    return std::exchange(receiver_, std::nullopt);
}

// Taking the receiver empties receiver_, so the flag has to stand in for it while it is in use
// elsewhere.
bool SmartAudioManager::is_monitoring_active() const {
    std::lock_guard guard(receiver_lock_);
    return receiver_.has_value() || receiver_held_;
}

// The kept choice is an id that saves write while no override is set, so that they do not erase it
// from the files. Setting or clearing an override drops it.
void SmartAudioManager::set_kept_choice(std::optional<std::string> id) {
    std::lock_guard guard(kept_lock_);
    kept_choice_ = std::move(id);
}

std::optional<std::string> SmartAudioManager::kept_choice() const {
    std::lock_guard guard(kept_lock_);
    return kept_choice_;
}

// Without a shell there is nobody to tell, which counts as success. The payload is the device
// itself, or null when none is current.
std::expected<void, std::string> SmartAudioManager::emit_device_change() {
    auto* app = get_app_handle();
    if (app == nullptr) {
        return {};
    }
    const auto current = get_current_device();
    const auto payload = current ? to_generic_json(*current) : json::Json(nullptr);
    if (auto sent = app->emit("device-change", payload); !sent) {
        log()->error("🎤 [SmartAudioManager] ❌ Failed to emit device-change event: {}",
                     sent.error());
        return std::unexpected(fmt::format("Failed to emit device-change event: {}", sent.error()));
    }
    log()->debug("🎤 [SmartAudioManager] ✅ Emitted device-change event");
    return {};
}

std::expected<void, std::string> SmartAudioManager::set_current_device(
    std::optional<PrioritizedMicrophoneDevice> device) {
    // The name is copied out first because the device is moved into the state below and is still
    // needed for the log line.
    const auto name = device ? std::optional<std::string>(device->name) : std::nullopt;
    change_state(
        [&](DeviceStateManager& state) { state.update_current_device(std::move(device)); });
    // The state is already changed at this point and a failed event does not undo it here;
    // set_user_override does its own undoing.
    if (auto emitted = emit_device_change(); !emitted) {
        return emitted;
    }
    if (name) {
        log()->info("🎤 [SmartAudioManager] Current device set to: '{}'", *name);
    } else {
        log()->info("🎤 [SmartAudioManager] Current device cleared");
    }
    return {};
}

// Works in the order list check, memory, event, settings.json, device_settings.json. An id that is
// not listed fails before anything changes, and a failed event is rolled back. A failed write is
// returned with the choice still in memory and already announced.
std::expected<void, std::string> SmartAudioManager::set_user_override(
    const std::string& device_id) {
    log()->info("🎤 [SmartAudioManager] Setting user override to device: {}", device_id);
    auto device = read_state(
        [&](const DeviceStateManager& state) { return listed_device(state, device_id); });
    if (!device) {
        return std::unexpected(
            fmt::format("Device with ID '{}' is not available or not found", device_id));
    }
    struct Before {
        std::optional<std::string> user_override;
        std::optional<PrioritizedMicrophoneDevice> current;
    };
    // The old values are taken in the same change_state call that sets the new override, so no
    // other change can fall between the two.
    const auto before = change_state([&](DeviceStateManager& state) {
        Before was{state.user_override(), state.current_device()};
        state.set_user_override(device_id);
        return was;
    });
    // The new override takes over from the kept choice; if that stayed, a later clear could bring
    // the old id back into the files.
    set_kept_choice(std::nullopt);
    if (auto current = set_current_device(std::move(device)); !current) {
        // The choice was not announced, so it is not made: memory goes back to what the files
        // still say, unless another caller has changed the selection since.
        change_state([&](DeviceStateManager& state) {
            const auto& now = state.current_device();
            // Example: B could not be announced, but another caller has chosen C meanwhile. The
            // override is then no longer B, so C is left alone.
            if (state.user_override() != device_id || !now || now->id != device_id) {
                return;
            }
            if (before.user_override) {
                state.set_user_override(*before.user_override);
            } else {
                state.clear_user_override();
            }
            state.update_current_device(before.current);
        });
        return current;
    }
    if (auto persisted = persist_user_override(); !persisted) {
        return persisted;
    }
    if (auto saved = save_device_state(); !saved) {
        return saved;
    }
    log()->info("🎤 [SmartAudioManager] ✅ User override set successfully");
    return {};
}

// Saves first and selects afterwards: if a write fails, the override is gone from memory but the
// current device stays as it was.
std::expected<void, std::string> SmartAudioManager::clear_user_override() {
    log()->info("🎤 [SmartAudioManager] Clearing user override, resuming automatic selection");
    change_state([](DeviceStateManager& state) { state.clear_user_override(); });
    // Has to come before the saves, which would otherwise write the kept id in place of the
    // cleared override.
    set_kept_choice(std::nullopt);
    if (auto persisted = persist_user_override(); !persisted) {
        return persisted;
    }
    if (auto saved = save_device_state(); !saved) {
        return saved;
    }
    // With an empty list there is nothing to select; the current device is left alone, no event is
    // sent and the call still succeeds.
    auto best = read_state(first_device);
    if (best) {
        log()->info("🎤 [SmartAudioManager] Selected automatic device: '{}'", best->name);
        if (auto current = set_current_device(std::move(best)); !current) {
            return current;
        }
    }
    log()->info("🎤 [SmartAudioManager] ✅ User override cleared successfully");
    return {};
}

// Empty when there is no shell or when the shell cannot name its data folder. The two save
// functions take either as nothing to do and report success.
std::optional<std::filesystem::path> SmartAudioManager::data_folder() const {
    auto* app = get_app_handle();
    if (app == nullptr) {
        return std::nullopt;
    }
    auto folder = app->app_data_dir();
    if (!folder) {
        return std::nullopt;
    }
    return *folder;
}

std::expected<void, std::string> SmartAudioManager::persist_user_override() {
    const auto folder = data_folder();
    if (!folder) {
        return {};
    }
    // The choice is read again after each write, so an override changed during a slow write is
    // written too.
    return write_until_settled([this] { return stored_choice(); },
                               [&](const std::optional<std::string>& choice) {
                                   return write_settings_choice_(*folder, choice);
                               });
}

std::expected<void, std::string> SmartAudioManager::save_device_state() {
    const auto folder = data_folder();
    if (!folder) {
        return {};
    }
    return write_until_settled(
        [this] {
            // Override, automatic flag and time come from a single read, so the file cannot mix
            // two states.
            auto settings = read_state([](const DeviceStateManager& state) {
                return DeviceSettings{state.user_override(), state.auto_selection_active(),
                                      state.last_updated(), 1};
            });
            // Only the id is filled in. The automatic flag stays as the state has it, so the file
            // can hold a microphone while the flag still describes a state without an override.
            if (!settings.selected_microphone) {
                settings.selected_microphone = kept_choice();
            }
            return settings;
        },
        [&](const DeviceSettings& settings) { return write_device_settings_(*folder, settings); });
}

// An override in force wins over the kept choice; empty only when neither exists.
std::optional<std::string> SmartAudioManager::stored_choice() const {
    auto choice = read_state([](const DeviceStateManager& state) { return state.user_override(); });
    return choice ? choice : kept_choice();
}

std::expected<SmartAudioManager::Listing, std::string> SmartAudioManager::enumerate_listing() {
    log()->info("🎤 [SmartAudioManager] Attempting device enumeration with fallback support...");
    auto enumerated = enumerate_audio_devices(*endpoints_, ending_.get_token());
    // Tested before the result, so that a listing cut short by shutdown is not taken for a failure
    // and replaced by mock devices.
    if (ending_.stop_requested()) {
        return std::unexpected(std::string("Device enumeration abandoned: the program is ending"));
    }
    if (!enumerated) {
        log()->error("🎤 [SmartAudioManager] ❌ Device enumeration failed: {}", enumerated.error());
        log()->warn("🎤 [SmartAudioManager] ⚠️ Implementing fallback to mock device");
        return Listing{create_mock_devices(), true};
    }
    if (enumerated->empty()) {
        log()->warn(
            "🎤 [SmartAudioManager] ⚠️ No devices found, falling back to mock device");
        return Listing{create_mock_devices(), true};
    }
    log()->info("🎤 [SmartAudioManager] ✅ Successfully enumerated {} devices", enumerated->size());
    const bool stand_ins = std::all_of(enumerated->begin(), enumerated->end(),
                                       [](const auto& d) { return is_stand_in_id(d.id); });
    return Listing{std::move(*enumerated), stand_ins};
}

// Has no error to report: even a listing abandoned at shutdown becomes mock devices.
std::vector<MicrophoneDevice> SmartAudioManager::enumerate_devices_with_fallback() {
    auto listing = enumerate_listing();
    return listing ? std::move(listing->devices) : create_mock_devices();
}

// Takes the listing by value because its devices are moved into the ranking. The ranked list is
// not moved into the state, since it is also the return value.
std::vector<PrioritizedMicrophoneDevice> SmartAudioManager::store_ranked(Listing listing) {
    auto ranked = prioritize_devices(engine_, std::move(listing.devices));
    change_state([&](DeviceStateManager& state) { state.update_available_devices(ranked); });
    return ranked;
}

std::expected<std::vector<PrioritizedMicrophoneDevice>, std::string>
SmartAudioManager::refresh_devices() {
    auto listing = enumerate_listing();
    if (!listing) {
        return std::unexpected(std::move(listing.error()));
    }
    // Storing has to come before replace_stand_in, which checks the override against the stored
    // list and not against the one passed in.
    auto ranked = store_ranked(std::move(*listing));
    if (auto replaced = replace_stand_in(ranked); !replaced) {
        return std::unexpected(std::move(replaced.error()));
    }
    return ranked;
}

std::expected<void, std::string> SmartAudioManager::replace_stand_in(
    const std::vector<PrioritizedMicrophoneDevice>& ranked) {
    // Stand-ins rank above many real devices ("Built-in Audio Analog Stereo" is Unknown), so
    // rank alone would keep one current that is no longer listed.
    const auto real = std::find_if(ranked.begin(), ranked.end(),
                                   [](const auto& d) { return !is_stand_in_id(d.id); });
    if (real == ranked.end()) {
        return {};
    }
    const bool stand_in_current = read_state([](const DeviceStateManager& state) {
        const auto& current = state.current_device();
        return current && is_stand_in_id(current->id);
    });
    if (!stand_in_current) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Stand-in device replaced by listed device: '{}'",
                real->name);
    // A stand-in the user chose is gone from the list: clearing the choice selects the best
    // listed device.
    auto cleared = validate_user_override();
    if (!cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    // Clearing the override has already selected and announced a device, so selecting again would
    // send a second event.
    if (*cleared) {
        return {};
    }
    return set_current_device(get_user_override_device().value_or(*real));
}

std::vector<MonitoredDevice> SmartAudioManager::known_devices() const {
    return read_state([](const DeviceStateManager& state) {
        std::vector<MonitoredDevice> known;
        for (const auto& device : state.available_devices()) {
            if (!is_stand_in_id(device.id)) {
                known.push_back({device.id, device.name});
            }
        }
        return known;
    });
}

// True means that an override was cleared. False means there was nothing to do, either because
// none is set or because its device is still listed.
std::expected<bool, std::string> SmartAudioManager::validate_user_override() {
    const bool stale = read_state([](const DeviceStateManager& state) {
        const auto& id = state.user_override();
        return id && !state.find_device(*id);
    });
    if (!stale) {
        return false;
    }
    log()->info(
        "🎤 [SmartAudioManager] User override device no longer available, clearing override");
    // Called after the read above has finished, since clearing changes the same state, saves the
    // files and selects a new device.
    if (auto cleared = clear_user_override(); !cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    return true;
}

// Lists first, because the override can only be judged against the new list, and saves last, so
// the file gets the outcome of both steps. A failure in either step returns before the save.
std::expected<void, std::string> SmartAudioManager::refresh_and_validate_state() {
    log()->info("🎤 [SmartAudioManager] Performing complete state refresh and validation");
    if (auto refreshed = refresh_devices(); !refreshed) {
        return std::unexpected(std::move(refreshed.error()));
    }
    if (auto validated = validate_user_override(); !validated) {
        return std::unexpected(std::move(validated.error()));
    }
    // Inconsistencies are reported in the log only; they neither fail the refresh nor get repaired
    // here.
    if (const auto issues = validate_state_consistency(); !issues.empty()) {
        log()->warn("🎤 [SmartAudioManager] ⚠️ State consistency issues found: {}",
                    issue_list_text(issues));
    }
    // Runs even when no override was cleared. It writes device_settings.json; settings.json is
    // touched only if clearing an override did so.
    if (auto saved = save_device_state(); !saved) {
        return saved;
    }
    log()->info("🎤 [SmartAudioManager] ✅ State refresh and validation completed");
    return {};
}

}  // namespace velmora::audio
