/*
 * Reads and writes the microphone choice in two files of one folder, holding the file's lock while
 * reading or replacing it. Reading goes through one shared path: check that the file exists, load
 * it as UTF-8, then apply the parser of that file, with the outcome kept as a state. Writing
 * creates the folder, makes the text and replaces the file through a temporary one; the settings
 * file is read first so that its other values survive.
 */
#include "audio/microphone_choice_files.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "account/app_settings.h"
#include "account/utf8_text.h"
#include "common/atomic_file.h"
#include "common/logging.h"
#include "common/private_folder.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib::smart_audio_manager");
}

// The texts of one file's failing steps.
struct StepTexts {
    std::string_view create_folder;
    std::string_view write_temporary;
    std::string_view rename;
};

constexpr StepTexts kSettingsSteps{"Failed to create settings directory",
                                   "Failed to write temporary settings",
                                   "Failed to move settings file"};
constexpr StepTexts kDeviceSettingsSteps{"Failed to create device settings directory",
                                         "Failed to write temporary device settings",
                                         "Failed to move device settings file"};

// Logs and returns the same text, such as "Failed to move settings file: denied", so a caller
// passing the error on need not log it again.
std::unexpected<std::string> logged_failure(std::string_view step, std::string_view error) {
    log()->error("🎤 [SmartAudioManager] ❌ {}: {}", step, error);
    return std::unexpected(fmt::format("{}: {}", step, error));
}

std::expected<void, std::string> create_folder(const std::filesystem::path& folder,
                                               const StepTexts& texts) {
    // The application-data folder, which also holds the session: private when created here.
    if (auto created = create_private_folder(folder); !created) {
        return logged_failure(texts.create_folder, created.error());
    }
    return {};
}

// Writes through a new temporary file named as the file with its extension replaced by "tmp"
// ("settings.tmp-XXXXXX"); the caller holds the target's lock.
std::expected<void, std::string> replace(const std::filesystem::path& path, std::string_view text,
                                         const StepTexts& texts) {
    auto replaced = replace_file_through(path, TemporaryName::ExtensionReplaced, text);
    if (replaced) {
        return {};
    }
    // Only a failed rename has its own text; a failure at another step is reported as one of
    // writing the temporary file.
    const auto step =
        replaced.error().step == ReplaceStep::Rename ? texts.rename : texts.write_temporary;
    return logged_failure(step, replaced.error().text);
}

// "None" or "Some(\"id\")", as the saved choice is logged.
std::string choice_text(const std::optional<std::string>& device_id) {
    return device_id ? fmt::format("Some(\"{}\")", *device_id) : std::string("None");
}

// Missing (no log, as a file that never was), or the UTF-8 text, or the read error.
StoredChoice read_choice_text(const std::filesystem::path& path, std::string& text) {
    std::error_code error;
    // The error_code form does not throw; a path whose existence cannot be checked counts as
    // missing.
    if (!std::filesystem::exists(path, error) || error) {
        return {};
    }
    // Held until this function returns, so the read cannot overlap a replacement that takes the
    // same lock; parsing happens after it is released.
    std::lock_guard guard(file_lock(path));
    auto read = read_whole_file(path);
    if (!read) {
        return {StoredChoice::State::ReadFailed, read.error(), std::nullopt};
    }
    if (!account::is_valid_utf8(*read)) {
        return {StoredChoice::State::ReadFailed, std::string(account::kInvalidUtf8Text),
                std::nullopt};
    }
    text = std::move(*read);
    return {StoredChoice::State::Read, {}, std::nullopt};
}

// `text` is filled only in the Read state, so other outcomes return before the parser runs. A file
// that parses but names no microphone stays Read with an empty choice.
template <typename Parse>
StoredChoice read_choice(const std::filesystem::path& path, Parse parse) {
    std::string text;
    auto choice = read_choice_text(path, text);
    if (choice.state != StoredChoice::State::Read) {
        return choice;
    }
    auto parsed = parse(text);
    if (!parsed) {
        return {StoredChoice::State::ParseFailed, parsed.error(), std::nullopt};
    }
    choice.selected_microphone = parsed->selected_microphone;
    return choice;
}

}  // namespace

StoredChoice read_device_settings_choice(const std::filesystem::path& folder) {
    return read_choice(folder / kDeviceSettingsFileName,
                       [](std::string_view text) { return parse_device_settings(text); });
}

StoredChoice read_settings_choice(const std::filesystem::path& folder) {
    return read_choice(folder / account::kSettingsFileName,
                       [](std::string_view text) { return account::parse_app_settings(text); });
}

// Changes one value in a file that holds others, so it reads, edits and writes back. An empty
// `device_id` clears the choice.
std::expected<void, std::string> write_selected_microphone(
    const std::filesystem::path& folder, const std::optional<std::string>& device_id) {
    if (auto created = create_folder(folder, kSettingsSteps); !created) {
        return created;
    }
    const auto path = folder / account::kSettingsFileName;
    // Taken before the file is inspected and kept until it is replaced; otherwise another writer's
    // change made between the two would be overwritten.
    std::lock_guard guard(file_lock(path));
    const auto stored = account::inspect_settings_file(path);
    // Defaults, kept as they are when the file is missing or cannot be parsed.
    account::AppSettings settings;
    switch (stored.state) {
        case account::StoredFile::Missing:
            break;
        case account::StoredFile::Unreadable:
            // Replacing a file we merely cannot read now would lose the user's other settings.
            return logged_failure("Failed to read settings file", stored.error);
        case account::StoredFile::NotUtf8:
        case account::StoredFile::Unparsable:
            log()->warn(
                "🎤 [SmartAudioManager] ⚠️ Failed to parse existing settings, using "
                "defaults: "
                "{}",
                stored.error);
            // The bad file is kept under another name before defaults are written. If it cannot be
            // moved, the write stops here, so its content is not overwritten.
            if (auto kept = move_aside(path); kept) {
                log()->warn("🎤 [SmartAudioManager] Moved the unparsable settings file aside to {}",
                            kept->string());
            } else {
                return logged_failure(kSettingsSteps.write_temporary, kept.error());
            }
            break;
        case account::StoredFile::Valid:
            settings = stored.settings;
            break;
    }
    settings.selected_microphone = device_id;
    // Made before the new file is written, so a text that cannot be built never reaches it; this
    // failure is returned without a log line here.
    auto text = account::app_settings_text(settings);
    if (!text) {
        return std::unexpected(fmt::format("Failed to serialize settings: {}", text.error()));
    }
    if (auto written = replace(path, *text, kSettingsSteps); !written) {
        return written;
    }
    log()->info("🎤 [SmartAudioManager] ✅ Settings saved successfully: {}", choice_text(device_id));
    return {};
}

// Replaces the whole record without reading the old one, as `settings` supplies every field.
std::expected<void, std::string> write_device_settings(const std::filesystem::path& folder,
                                                       const DeviceSettings& settings) {
    if (auto created = create_folder(folder, kDeviceSettingsSteps); !created) {
        return created;
    }
    // Needs nothing from the file, so it runs before the lock; a failure leaves the old file in
    // place.
    auto text = device_settings_text(settings);
    if (!text) {
        return std::unexpected(
            fmt::format("Failed to serialize device settings: {}", text.error()));
    }
    const auto path = folder / kDeviceSettingsFileName;
    std::lock_guard guard(file_lock(path));
    if (auto written = replace(path, *text, kDeviceSettingsSteps); !written) {
        return written;
    }
    log()->info("🎤 [SmartAudioManager] ✅ Device state saved successfully");
    return {};
}

}  // namespace velmora::audio
