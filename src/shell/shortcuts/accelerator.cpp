/*
 * Turns shortcut text into a modifier mask plus one canonical key name, and turns that pair back
 * into text. Parsing splits at "+" and tries each part as a modifier, then as a key; both lookups
 * ignore case and map aliases onto one stored form. That is what lets the plain member-wise
 * comparison of accelerators treat different spellings as equal. The key list offered to back-ends
 * is built from the same table and ranges that parsing accepts, so a new key belongs in the table,
 * where both pick it up.
 */
#include "shell/shortcuts/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace velmora::shell::shortcuts {
namespace {

// A slot of `aliases` that an entry leaves unfilled is an empty view, which the lookup has to
// skip.
struct NamedKey {
    std::string_view name;
    std::array<std::string_view, 2> aliases;
};

// Keys other than letters, digits and F1..F24, with the short forms pages write.
constexpr NamedKey kNamedKeys[] = {
    {"Backquote", {"`"}},
    {"Backslash", {"\\"}},
    {"BracketLeft", {"["}},
    {"BracketRight", {"]"}},
    {"Comma", {","}},
    {"Equal", {"="}},
    {"Minus", {"-"}},
    {"Period", {"."}},
    {"Quote", {"'"}},
    {"Semicolon", {";"}},
    {"Slash", {"/"}},
    {"Backspace", {}},
    {"CapsLock", {}},
    {"Enter", {"Return"}},
    {"Space", {}},
    {"Tab", {}},
    {"Delete", {"Del"}},
    {"End", {}},
    {"Home", {}},
    {"Insert", {}},
    {"PageDown", {}},
    {"PageUp", {}},
    {"PrintScreen", {}},
    {"ScrollLock", {}},
    {"Pause", {}},
    {"ArrowDown", {"Down"}},
    {"ArrowLeft", {"Left"}},
    {"ArrowRight", {"Right"}},
    {"ArrowUp", {"Up"}},
    {"Escape", {"Esc"}},
    {"NumLock", {}},
    {"Numpad0", {"Num0"}},
    {"Numpad1", {"Num1"}},
    {"Numpad2", {"Num2"}},
    {"Numpad3", {"Num3"}},
    {"Numpad4", {"Num4"}},
    {"Numpad5", {"Num5"}},
    {"Numpad6", {"Num6"}},
    {"Numpad7", {"Num7"}},
    {"Numpad8", {"Num8"}},
    {"Numpad9", {"Num9"}},
    {"NumpadAdd", {"NumAdd"}},
    {"NumpadDecimal", {"NumDecimal"}},
    {"NumpadDivide", {"NumDivide"}},
    {"NumpadEnter", {"NumEnter"}},
    {"NumpadEqual", {"NumEqual"}},
    {"NumpadMultiply", {"NumMultiply"}},
    {"NumpadSubtract", {"NumSubtract"}},
    {"AudioVolumeDown", {"VolumeDown"}},
    {"AudioVolumeUp", {"VolumeUp"}},
    {"AudioVolumeMute", {"VolumeMute"}},
    {"MediaPlayPause", {}},
    {"MediaStop", {}},
    {"MediaTrackNext", {}},
    {"MediaTrackPrevious", {}},
};

struct NamedModifier {
    std::string_view name;
    std::uint8_t modifier;
};

// There is no Command key here, so the cross-platform "Command or Control" is Control.
constexpr NamedModifier kModifiers[] = {
    {"Shift", kShift},
    {"Control", kControl},
    {"Ctrl", kControl},
    {"CommandOrControl", kControl},
    {"CommandOrCtrl", kControl},
    {"CmdOrCtrl", kControl},
    {"CmdOrControl", kControl},
    {"Alt", kAlt},
    {"Option", kAlt},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Command", kSuper},
    {"Cmd", kSuper},
};

// Paired by index with `kModifierBits`: both arrays need the same length and order, since the text
// writer walks them with one counter. Changing the order changes the canonical text.
constexpr std::string_view kModifierOrder[] = {"Control", "Alt", "Shift", "Super"};
constexpr std::uint8_t kModifierBits[] = {kControl, kAlt, kShift, kSuper};

// The cast to unsigned char is needed because `tolower` is undefined for negative values, which a
// plain char holds for non-ASCII bytes where it is signed.
bool same_text(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The result is a view into the caller's characters, so it lives no longer than they do. For " d "
// both searches give 1, and the length is 1 - 1 + 1 = 1.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string upper(char c) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

// "d", "KeyD" -> "KeyD"; "1", "Digit1" -> "Digit1"; "f5" -> "F5"; named keys by any alias.
std::optional<std::string> key_name(std::string_view part) {
    if (part.size() == 1 && std::isalpha(static_cast<unsigned char>(part[0]))) {
        return "Key" + upper(part[0]);
    }
    if (part.size() == 1 && std::isdigit(static_cast<unsigned char>(part[0]))) {
        return "Digit" + std::string(part);
    }
    if (part.size() == 4 && same_text(part.substr(0, 3), "key") &&
        std::isalpha(static_cast<unsigned char>(part[3]))) {
        return "Key" + upper(part[3]);
    }
    if (part.size() == 6 && same_text(part.substr(0, 5), "digit") &&
        std::isdigit(static_cast<unsigned char>(part[5]))) {
        return "Digit" + std::string(part.substr(5));
    }
    // The size test comes first so that `part[1]` exists, and it leaves at most two digits, so
    // `stoi` can neither fail nor overflow. A leading zero is refused: "F05" falls through to the
    // table, finds nothing there and ends as unknown.
    if ((part.size() == 2 || part.size() == 3) && (part[0] == 'F' || part[0] == 'f') &&
        std::ranges::all_of(part.substr(1), [](char c) { return c >= '0' && c <= '9'; }) &&
        part[1] != '0') {
        const int number = std::stoi(std::string(part.substr(1)));
        if (number >= 1 && number <= 24) {
            return "F" + std::to_string(number);
        }
        // "F25" to "F99" have the form of a function key but lie outside the range.
        return std::nullopt;
    }
    for (const auto& key : kNamedKeys) {
        if (same_text(part, key.name) ||
            std::ranges::any_of(key.aliases, [&](std::string_view alias) {
                // Without the empty test, an empty part would match the first key that has an
                // unfilled alias slot.
                return !alias.empty() && same_text(part, alias);
            })) {
            return std::string(key.name);
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> modifier(std::string_view part) {
    for (const auto& named : kModifiers) {
        if (same_text(part, named.name)) {
            return named.modifier;
        }
    }
    return std::nullopt;
}

// The spellings here must stay identical to what `key_name` returns, because a back-end that maps
// these names receives the parsed ones.
std::vector<std::string> all_key_names() {
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'Z'; ++c) {
        names.push_back(std::string("Key") + c);
    }
    for (char c = '0'; c <= '9'; ++c) {
        names.push_back(std::string("Digit") + c);
    }
    for (int n = 1; n <= 24; ++n) {
        names.push_back("F" + std::to_string(n));
    }
    for (const auto& key : kNamedKeys) {
        names.emplace_back(key.name);
    }
    return names;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    const auto quoted = "`" + std::string(text) + "`";
    if (trimmed(text).empty()) {
        return std::unexpected("the shortcut " + quoted + " is empty");
    }
    Accelerator accelerator;
    bool has_key = false;
    std::size_t start = 0;
    // The bound includes `text.size()` so that a trailing "+" is noticed: in "Ctrl+" the second
    // round starts at 5, the size, and yields an empty part. In "Ctrl" the first round sets
    // `start` to 5, past the size of 4, and the loop ends. The plus sign is only a separator, so
    // "Ctrl++" is refused too; that key has to be named, as in "NumpadAdd".
    while (start <= text.size()) {
        // Clamping `npos` to the size keeps `end + 1` from wrapping to 0, which would restart the
        // loop forever.
        const auto end = std::min(text.find('+', start), text.size());
        const auto part = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) {
            return std::unexpected("the shortcut " + quoted + " has an empty part");
        }
        if (const auto bit = modifier(part)) {
            // A modifier named twice sets the same bit again, so "Ctrl+Control+D" equals "Ctrl+D".
            accelerator.modifiers |= *bit;
            continue;
        }
        auto key = key_name(part);
        if (!key) {
            return std::unexpected("unknown key name `" + std::string(part) + "` in the shortcut " +
                                   quoted);
        }
        // A repeated key counts as a second one, so "D+D" is refused as well.
        if (has_key) {
            return std::unexpected("the shortcut " + quoted + " names more than one key");
        }
        accelerator.key = std::move(*key);
        has_key = true;
    }
    if (!has_key) {
        return std::unexpected("the shortcut " + quoted + " names no key");
    }
    return accelerator;
}

std::string accelerator_text(const Accelerator& accelerator) {
    std::string text;
    // Modifiers 3 (`kShift` and `kControl`) with "KeyD" match at indexes 0 and 2, giving
    // "Control+Shift+KeyD", which parses back to the same value.
    for (std::size_t i = 0; i < std::size(kModifierOrder); ++i) {
        if ((accelerator.modifiers & kModifierBits[i]) != 0) {
            text += kModifierOrder[i];
            text += '+';
        }
    }
    return text + accelerator.key;
}

std::span<const std::string_view> accelerator_key_names() {
    // The views point into these strings, so `names` must be built first and never change. Both
    // are static, which keeps the returned span valid after the call.
    static const std::vector<std::string> names = all_key_names();
    static const std::vector<std::string_view> views(names.begin(), names.end());
    return views;
}

}  // namespace velmora::shell::shortcuts
