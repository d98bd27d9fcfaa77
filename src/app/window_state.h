#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "shell/geometry.h"
#include "shell/shell.h"

namespace velmora::app {

// The overlay as it was before an update, kept in "window_state.json" in the application-data
// folder between `save_window_state` and the next `restore_window_state`.
struct WindowState {
    std::optional<shell::Position> overlay_position;
    std::optional<shell::Size> overlay_size;
    bool overlay_visible = true;
    bool auto_show_enabled = true;
    std::uint64_t last_saved = 0;  // whole seconds since the Unix epoch
    bool operator==(const WindowState&) const = default;
};

inline constexpr std::string_view kWindowStateFile = "window_state.json";

// The file's text: the five members in order, two-space indent, no newline at the end.
std::string serialize_window_state(const WindowState& state);

// Reads the file's text (object or five-element array form). Errors are the reader's
// message, such as "missing field `overlay_visible` at line 6 column 1".
std::expected<WindowState, std::string> parse_window_state(std::string_view text);

// Seconds from `saved` to `now`; a save stamped in the future (clock moved back) counts as 0.
std::uint64_t seconds_since_saved(std::uint64_t now, std::uint64_t saved);

// The two commands' operations. Answers are their success texts or error texts.
shell::Result<std::string> save_window_state(shell::Shell& app, Clock& clock);
shell::Result<std::string> restore_window_state(shell::Shell& app, Clock& clock);

}  // namespace velmora::app
