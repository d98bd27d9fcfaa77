#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace velmora::shell::shortcuts {

enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

// A key combination as the shell grabs it: modifiers and one key, the key by its
// layout-independent name ("KeyD", "Digit1", "F5", "ArrowUp", "NumpadAdd"). Two texts that
// name the same combination ("CmdOrCtrl+Shift+D", "shift + control + d") parse to equal values.
struct Accelerator {
    std::uint8_t modifiers = 0;
    std::string key;

    auto operator<=>(const Accelerator&) const = default;
};

// Parses an accelerator text: parts joined by "+", any case, spaces around parts ignored,
// modifiers in any order, exactly one key. "CommandOrControl" and its short forms stand for
// Control here. Errors name the text and the part at fault.
Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text, modifiers first in a fixed order: "Control+Shift+KeyD".
std::string accelerator_text(const Accelerator& accelerator);

// Every key name an accelerator can carry, for back-ends that map them to their own codes.
std::span<const std::string_view> accelerator_key_names();

}  // namespace velmora::shell::shortcuts
