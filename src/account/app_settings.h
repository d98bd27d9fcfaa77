#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

// The record of "settings.json", fields in file order.
struct AppSettings {
    bool summarization_enabled = true;
    std::optional<std::string> selected_microphone;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Reads the file's text; the record is named "struct AppSettings" in the messages.
std::expected<AppSettings, std::string> parse_app_settings(std::string_view text);

// The file's written form: pretty JSON of exactly the two keys, no line break at the end.
// Fails only for text that JSON cannot carry (invalid UTF-8).
std::expected<std::string, std::string> app_settings_text(const AppSettings& settings);

// What lies in the settings file right now.
enum class StoredFile { Missing, Unreadable, NotUtf8, Unparsable, Valid };

struct StoredSettings {
    StoredFile state = StoredFile::Missing;
    std::string error;  // the read or parse error
    AppSettings settings;
};

// Reads and parses the file; the caller holds file_lock(path). A folder in its place or a file
// past kSmallFileLimit is Unreadable.
StoredSettings inspect_settings_file(const std::filesystem::path& path);

// The stored settings, or the defaults (whole) when the folder or the file cannot be had;
// every such failure is logged. Never fails.
AppSettings load_app_settings(shell::Shell& app);

// Replaces "settings.json" atomically. An existing file that cannot be read (one too large
// among them) is left alone and the save fails; one that cannot be parsed is renamed aside
// first, so nothing is lost.
std::expected<void, std::string> save_app_settings(shell::Shell& app, const AppSettings& settings);

// As save_app_settings, but applies `change` to the record stored at that moment (the defaults
// when there is none) under the file's lock, so a field another writer changed meanwhile is
// kept.
std::expected<void, std::string> update_app_settings(
    shell::Shell& app, const std::function<void(AppSettings&)>& change);

}  // namespace velmora::account
