/*
 * Carries the overlay's position, size and visibility and the auto-show switch across an update in
 * a JSON file in the application data folder. Saving collects what it can read from the window and
 * the shared overlay state, then writes the file under a lock tied to its path. Restoring reads
 * the file under the same lock, validates it, applies it and deletes it, so that a later start
 * does not apply old values again. Problems with a single overlay property are logged and passed
 * over, while a file that cannot be written, read or parsed ends the operation with an error text.
 */
#include "app/window_state.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "account/app_data_dir.h"
#include "app/overlay_state.h"
#include "app/overlay_toggle.h"
#include "common/atomic_file.h"
#include "common/json_record.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Position and size are declared Any because read_pair checks them afterwards, with I32 elements
// for the position and U32 for the size.
const json::RecordSpec kWindowStateSpec{
    "struct WindowState",
    {
        {"overlay_position", json::FieldType::Any, true},
        {"overlay_size", json::FieldType::Any, true},
        {"overlay_visible", json::FieldType::Bool},
        {"auto_show_enabled", json::FieldType::Bool},
        {"last_saved", json::FieldType::U64},
    },
};

// A pair field: null (none) or an array of exactly two integers of `element` type.
std::expected<std::optional<std::pair<json::Json, json::Json>>, std::string> read_pair(
    const json::Json& value, json::FieldType element) {
    // Null is a success without a pair, kept apart from the error result, so an unset position or
    // size does not make the file invalid.
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_array()) {
        // The reader describes the wrong value; only the expectation differs.
        auto message = json::check_type(value, json::FieldType::StringArray);
        // The value is known not to be an array, so the StringArray check is run for the message
        // it produces. Its ending, from the last "expected " on, is then replaced with the tuple
        // wording.
        std::string text = message ? "invalid type, expected a tuple of size 2" : message.error();
        // Searching from the end leaves an earlier "expected " in the message, such as one inside
        // the described value, untouched.
        if (const auto at = text.rfind("expected "); at != std::string::npos) {
            text = text.substr(0, at) + "expected a tuple of size 2";
        }
        return std::unexpected(text);
    }
    if (value.size() < 2) {
        return std::unexpected(
            fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
    }
    // Long arrays get a different text from short ones: three elements give "invalid length 3,
    // expected fewer elements in array", one gives "invalid length 1, expected a tuple of size 2".
    if (value.size() > 2) {
        return std::unexpected(
            fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    // parse_window_state later converts both elements to 32-bit integers without checking again,
    // so wrong types and out-of-range numbers have to be stopped here.
    for (const auto& item : value) {
        if (auto checked = json::check_type(item, element); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return std::pair{value[0], value[1]};
}

// A clock set before 1970 yields 0, because casting a negative count to unsigned would give a huge
// number.
std::uint64_t unix_seconds(Clock& clock) {
    const auto since = clock.wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::filesystem::path window_state_path(const std::filesystem::path& folder) {
    return folder / kWindowStateFile;
}

// The three readings are independent. One that fails leaves its field at the default, and a
// missing position or size is later written as null.
void read_overlay_into(shell::Window& overlay, WindowState& state) {
    if (const auto position = overlay.outer_position()) {
        state.overlay_position = *position;
        log()->info("🔄 [WINDOW_STATE] Saved overlay position: ({}, {})", position->x, position->y);
    }
    if (const auto size = overlay.outer_size()) {
        state.overlay_size = *size;
        log()->info("🔄 [WINDOW_STATE] Saved overlay size: ({}x{})", size->width, size->height);
    }
    if (const auto visible = overlay.is_visible()) {
        state.overlay_visible = *visible;
        log()->info("🔄 [WINDOW_STATE] Saved overlay visibility: {}", *visible);
    }
}

// Position and size are applied before visibility, so a hidden overlay appears already in place.
// Each step runs even if an earlier one failed, and an absent position or size leaves that
// property as it is.
void apply_to_overlay(shell::Window& overlay, const WindowState& state) {
    if (const auto& position = state.overlay_position) {
        if (auto moved = overlay.set_position(*position)) {
            log()->info("🔄 [WINDOW_STATE] ✅ Restored overlay position: ({}, {})", position->x,
                        position->y);
        } else {
            log()->warn("🔄 [WINDOW_STATE] Failed to restore overlay position: {}", moved.error());
        }
    }
    if (const auto& size = state.overlay_size) {
        if (auto resized = overlay.set_size(*size)) {
            log()->info("🔄 [WINDOW_STATE] ✅ Restored overlay size: ({}x{})", size->width,
                        size->height);
        } else {
            log()->warn("🔄 [WINDOW_STATE] Failed to restore overlay size: {}", resized.error());
        }
    }
    if (state.overlay_visible) {
        if (auto shown = overlay.show()) {
            log()->info("🔄 [WINDOW_STATE] ✅ Restored overlay visibility: shown");
        } else {
            log()->warn("🔄 [WINDOW_STATE] Failed to show overlay window: {}", shown.error());
        }
    } else if (auto hidden = overlay.hide()) {
        log()->info("🔄 [WINDOW_STATE] ✅ Restored overlay visibility: hidden");
    } else {
        log()->warn("🔄 [WINDOW_STATE] Failed to hide overlay window: {}", hidden.error());
    }
}

}  // namespace

// The ordered document keeps the fields in the sequence they are assigned. A position of (-5, 40)
// becomes the array [-5, 40] and a missing one becomes null, the two forms read_pair accepts.
std::string serialize_window_state(const WindowState& state) {
    json::OrderedJson document = json::OrderedJson::object();
    document["overlay_position"] =
        state.overlay_position
            ? json::OrderedJson::array({state.overlay_position->x, state.overlay_position->y})
            : json::OrderedJson(nullptr);
    document["overlay_size"] =
        state.overlay_size
            ? json::OrderedJson::array({state.overlay_size->width, state.overlay_size->height})
            : json::OrderedJson(nullptr);
    document["overlay_visible"] = state.overlay_visible;
    document["auto_show_enabled"] = state.auto_show_enabled;
    document["last_saved"] = state.last_saved;
    return json::pretty(document);
}

// Either a complete state or an error comes back, never a partly filled one: the record and both
// pairs are checked before `state` is built.
std::expected<WindowState, std::string> parse_window_state(std::string_view text) {
    const auto record = json::read_record(text, kWindowStateSpec);
    if (!record) {
        return std::unexpected(record.error());
    }
    const auto position = read_pair((*record)["overlay_position"], json::FieldType::I32);
    if (!position) {
        return std::unexpected(position.error());
    }
    const auto size = read_pair((*record)["overlay_size"], json::FieldType::U32);
    if (!size) {
        return std::unexpected(size.error());
    }
    WindowState state;
    // The error case has already returned, so this tests the inner optional: whether the file held
    // a pair or null.
    if (*position) {
        state.overlay_position = shell::Position{(*position)->first.get<std::int32_t>(),
                                                 (*position)->second.get<std::int32_t>()};
    }
    if (*size) {
        state.overlay_size =
            shell::Size{(*size)->first.get<std::uint32_t>(), (*size)->second.get<std::uint32_t>()};
    }
    state.overlay_visible = (*record)["overlay_visible"].get<bool>();
    state.auto_show_enabled = (*record)["auto_show_enabled"].get<bool>();
    state.last_saved = (*record)["last_saved"].get<std::uint64_t>();
    return state;
}

// Stops at 0 instead of wrapping when the clock has gone backwards: now 160 and saved 100 give 60,
// now 100 and saved 160 give 0.
std::uint64_t seconds_since_saved(std::uint64_t now, std::uint64_t saved) {
    return now > saved ? now - saved : 0;
}

// A missing overlay window or overlay state is not an error; the file is still written, with
// defaults for whatever could not be read. Only the folder and file steps can make the save fail.
shell::Result<std::string> save_window_state(shell::Shell& app, Clock& clock) {
    log()->info("🔄 [WINDOW_STATE] Saving window state before update...");
    WindowState state;
    state.last_saved = unix_seconds(clock);
    if (const auto overlay = app.window("overlay")) {
        read_overlay_into(*overlay, state);
    }
    if (const auto overlay_state = app.state().get<OverlayState>()) {
        state.auto_show_enabled = overlay_state->get_auto_show_enabled();
        log()->info("🔄 [WINDOW_STATE] Saved auto-show state: {}", state.auto_show_enabled);
    }
    state.last_saved = unix_seconds(clock);

    const auto folder = account::ensure_app_data_dir(app);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = window_state_path(*folder);
    std::error_code error;
    // An already existing folder is not an error for this call, and the error_code form reports
    // failures without throwing.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        log()->error("🔄 [WINDOW_STATE] Failed to create settings directory: {}", error.message());
        return std::unexpected(
            fmt::format("Failed to create settings directory: {}", error.message()));
    }
    const std::string text = serialize_window_state(state);
    {
        // Through a temporary file, so an update that ends the process mid-write leaves the
        // old file or the new one, never half of one.
        std::lock_guard guard(file_lock(path));
        if (auto written = write_file_atomically(path, text); !written) {
            return std::unexpected(
                fmt::format("Failed to write window state file: {}", written.error()));
        }
    }
    log()->info("🔄 [WINDOW_STATE] ✅ Window state saved successfully");
    return std::string("Window state saved successfully");
}

shell::Result<std::string> restore_window_state(shell::Shell& app, Clock& clock) {
    log()->info("🔄 [WINDOW_STATE] Restoring window state after update...");
    const auto folder = account::ensure_app_data_dir(app);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = window_state_path(*folder);
    std::error_code error;
    // A failed existence check is treated like a missing file. Both answer with a success text,
    // since having nothing to restore is a normal start.
    if (!std::filesystem::exists(path, error) || error) {
        log()->info("🔄 [WINDOW_STATE] No window state file found, using defaults");
        return std::string("No window state to restore");
    }
    std::expected<std::string, std::string> text;
    {
        // The lock covers only the read, so parsing and the window calls run without holding it;
        // it is taken again for the removal.
        std::lock_guard guard(file_lock(path));
        text = read_whole_file(path);
    }
    if (!text) {
        return std::unexpected(fmt::format("Failed to read window state file: {}", text.error()));
    }
    const auto state = parse_window_state(*text);
    // Returning here leaves the file in place, because it is removed only after the state has been
    // applied.
    if (!state) {
        return std::unexpected(fmt::format("Failed to parse window state: {}", state.error()));
    }
    log()->info("🔄 [WINDOW_STATE] Loaded window state from {} seconds ago",
                seconds_since_saved(unix_seconds(clock), state->last_saved));

    if (const auto overlay = app.window("overlay")) {
        apply_to_overlay(*overlay, *state);
    }
    if (const auto overlay_state = app.state().get<OverlayState>()) {
        overlay_state->set_auto_show_enabled(state->auto_show_enabled);
        log()->info("🔄 [WINDOW_STATE] ✅ Restored auto-show state: {}", state->auto_show_enabled);
        // The tray check mark is set separately from the switch, so the menu has to be brought in
        // line with the restored value here.
        set_toggle_menu_item_checked(app, state->auto_show_enabled);
    }

    {
        std::lock_guard guard(file_lock(path));
        // A file that is already gone does not count as an error. A real failure is only logged,
        // because the state has been applied by now and the restore still answers with success.
        std::filesystem::remove(path, error);
    }
    if (error) {
        log()->warn("🔄 [WINDOW_STATE] Failed to clean up window state file: {}", error.message());
    } else {
        log()->info("🔄 [WINDOW_STATE] ✅ Cleaned up window state file");
    }
    log()->info("🔄 [WINDOW_STATE] ✅ Window state restored successfully");
    return std::string("Window state restored successfully");
}

}  // namespace velmora::app
