#pragma once

#include <expected>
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

// The stored settings, or the defaults (whole) when the folder or the file cannot be had;
// every such failure is logged. Never fails.
AppSettings load_app_settings(shell::Shell& app);

// Replaces "settings.json" atomically. An existing file that cannot be read is left alone and
// the save fails; one that cannot be parsed is renamed aside first, so nothing is lost.
std::expected<void, std::string> save_app_settings(shell::Shell& app, const AppSettings& settings);

}  // namespace velmora::account
