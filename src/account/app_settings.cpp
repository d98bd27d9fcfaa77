/*
 * Turns the settings file into a record and back. Reading goes through inspect_settings_file,
 * which sorts what it finds into one StoredFile state; load_app_settings answers defaults for
 * every state but Valid, while update_app_settings uses the state to decide whether it may write
 * at all. Both take the file's lock around the inspection, and an update keeps it until the new
 * text is written, so no other holder of that lock can slip in between.
 */
#include "account/app_settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "account/app_data_dir.h"
#include "account/utf8_text.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_record.h"
#include "common/logging.h"

namespace velmora::account {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Built once, on first use. The trailing true marks a field that may be missing or null, so only
// summarization_enabled is required.
const json::RecordSpec& settings_spec() {
    static const json::RecordSpec shape{"struct AppSettings",
                                        {{"summarization_enabled", json::FieldType::Bool},
                                         {"selected_microphone", json::FieldType::String, true}}};
    return shape;
}

}  // namespace

// The checks run from the outside in: presence, kind, bytes, encoding, then JSON, and the first
// that fails sets the state. Only Valid carries settings read from the file; the other states hold
// a default record beside their error text.
StoredSettings inspect_settings_file(const std::filesystem::path& path) {
    std::error_code error;
    // A check that itself fails, for instance on a denied folder, is not taken as Missing. It
    // falls through to the read, so an update will not write over a file that may exist.
    if (!std::filesystem::exists(path, error) && !error) {
        return {StoredFile::Missing, "No such file or directory", {}};
    }
    if (std::filesystem::is_directory(path, error)) {
        return {StoredFile::Unreadable, std::generic_category().message(EISDIR), {}};
    }
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return {StoredFile::Unreadable, bytes.error(), {}};
    }
    if (!is_valid_utf8(*bytes)) {
        return {StoredFile::NotUtf8, std::string(kInvalidUtf8Text), {}};
    }
    auto settings = parse_app_settings(*bytes);
    if (!settings) {
        return {StoredFile::Unparsable, settings.error(), {}};
    }
    return {StoredFile::Valid, {}, *settings};
}

// A null or missing microphone leaves the field unset: {"summarization_enabled":false} gives false
// and no microphone.
std::expected<AppSettings, std::string> parse_app_settings(std::string_view text) {
    auto record = json::read_record(text, settings_spec());
    if (!record) {
        return std::unexpected(record.error());
    }
    AppSettings settings;
    settings.summarization_enabled = (*record)["summarization_enabled"].get<bool>();
    if (const auto& microphone = (*record)["selected_microphone"]; microphone.is_string()) {
        settings.selected_microphone = microphone.get<std::string>();
    }
    return settings;
}

std::expected<std::string, std::string> app_settings_text(const AppSettings& settings) {
    json::OrderedJson record = json::OrderedJson::object();
    record["summarization_enabled"] = settings.summarization_enabled;
    record["selected_microphone"] = settings.selected_microphone
                                        ? json::OrderedJson(*settings.selected_microphone)
                                        : json::OrderedJson(nullptr);
    // Serializing throws on text that is not valid UTF-8; the exception becomes an error value
    // here, so callers deal with one kind of failure.
    try {
        return json::pretty(record);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

AppSettings load_app_settings(shell::Shell& app) {
    auto folder = ensure_app_data_dir(app);
    if (!folder) {
        log()->error("Failed to get settings file path: {}", folder.error());
        return {};
    }
    const auto path = *folder / kSettingsFileName;
    StoredSettings stored;
    {
        // The lock covers only the read. The result is a copy, so the logging below runs after the
        // lock is released.
        std::lock_guard guard(file_lock(path));
        stored = inspect_settings_file(path);
    }
    // No branch changes the file; one that cannot be parsed stays in place until the next update
    // moves it aside.
    switch (stored.state) {
        case StoredFile::Missing:
            log()->info("Settings file not found, using defaults");
            return {};
        case StoredFile::Unreadable:
        case StoredFile::NotUtf8:
            // The file is there: saying it is not would hide why the user's settings are gone.
            log()->warn("Failed to read settings file: {}, using defaults", stored.error);
            return {};
        case StoredFile::Unparsable:
            log()->warn("Failed to parse settings file: {}, using defaults", stored.error);
            return {};
        case StoredFile::Valid:
            break;
    }
    log()->info("Settings loaded successfully from {}", path.string());
    return stored.settings;
}

// Overwrites the whole record, whatever was stored, but still passes through the update so that
// the same checks on the old file apply.
std::expected<void, std::string> save_app_settings(shell::Shell& app, const AppSettings& settings) {
    return update_app_settings(app, [&settings](AppSettings& stored) { stored = settings; });
}

std::expected<void, std::string> update_app_settings(
    shell::Shell& app, const std::function<void(AppSettings&)>& change) {
    auto folder = ensure_app_data_dir(app);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = *folder / kSettingsFileName;
    std::lock_guard guard(file_lock(path));
    const auto stored = inspect_settings_file(path);
    if (stored.state == StoredFile::Unreadable) {
        // Writing defaults over a file we merely cannot read now would lose the user's settings.
        return std::unexpected(fmt::format("Failed to read settings file: {}", stored.error));
    }
    // Missing, NotUtf8 and Unparsable all start from the defaults, so changing one field then
    // writes the other with its default value.
    auto settings = stored.state == StoredFile::Valid ? stored.settings : AppSettings{};
    change(settings);
    auto text = app_settings_text(settings);
    if (!text) {
        return std::unexpected(fmt::format("Failed to serialize settings: {}", text.error()));
    }
    // The new text is ready by now, so a record that cannot be serialized leaves the old file
    // under its own name. If the move fails, nothing is written.
    if (stored.state == StoredFile::NotUtf8 || stored.state == StoredFile::Unparsable) {
        auto kept = move_aside(path);
        if (!kept) {
            return std::unexpected(fmt::format("Failed to write settings file: {}", kept.error()));
        }
        log()->warn("Moved the unparsable settings file aside to {}", kept->string());
    }
    if (auto written = write_file_atomically(path, *text); !written) {
        return std::unexpected(fmt::format("Failed to write settings file: {}", written.error()));
    }
    log()->info("Settings saved successfully to {}", path.string());
    return {};
}

}  // namespace velmora::account
