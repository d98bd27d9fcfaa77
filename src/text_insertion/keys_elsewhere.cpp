#include "text_insertion/keys_elsewhere.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>

#include "text_insertion/uia_log.h"
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

// How many of the addition's first characters the field holds after its earlier text, in order
// (a user's keys may stand between them).
std::size_t characters_landed(std::string_view now, std::string_view before,
                              std::string_view addition) {
    if (now.starts_with(before)) {
        now.remove_prefix(before.size());
    }
    const auto held = utf8_code_points(now);
    const auto wanted = utf8_code_points(addition);
    std::size_t landed = 0;
    for (std::size_t at = 0; at < held.size() && landed < wanted.size(); ++at) {
        if (held[at] == wanted[landed]) {
            ++landed;
        }
    }
    return landed;
}

// The field's text once it stops changing: keys sent just before typing stopped may still be on
// their way. None when it cannot be read.
std::optional<std::string> settled_text(const FieldReader& reader, TextPattern& pattern) {
    using namespace std::chrono_literals;
    auto last = pattern.text();
    for (int look = 0; look < 10 && last; ++look) {
        if (!reader.clock.sleep_for(100ms, reader.stop)) {
            break;
        }
        auto now = pattern.text();
        if (!now || *now == *last) {
            break;
        }
        last = std::move(now);
    }
    return last ? std::optional<std::string>(std::move(*last)) : std::nullopt;
}

// Where keys go now when not to the field: the window that took the input focus, else the
// element that took the focus in the field's own window (null for a window).
struct KeysPlace {
    std::string name;
    std::shared_ptr<Element> element;
};

std::optional<KeysPlace> where_keys_go(const FieldReader& reader, Keyboard& keyboard,
                                       std::uint64_t kept_window) {
    if (auto focus = keyboard.input_focus();
        focus && kept_window != 0 && focus->window != kept_window) {
        return KeysPlace{focus->title.empty() ? std::string("another window") : focus->title,
                         nullptr};
    }
    if (reader.element.has_focus().value_or(false)) {
        return std::nullopt;
    }
    auto elsewhere = reader.automation.focused_element();
    if (!elsewhere || (*elsewhere)->identity() == reader.element.identity()) {
        return std::nullopt;
    }
    auto name = (*elsewhere)->name().value_or("another element");
    return KeysPlace{std::move(name), std::move(*elsewhere)};
}

// Whether the element's text holds `part`.
bool shows(Element& element, const std::string& part) {
    auto pattern = element.text_pattern();
    if (!pattern) {
        return false;
    }
    auto text = (*pattern)->text();
    return text && text->find(part) != std::string::npos;
}

}  // namespace

KeysKeptToWindow::KeysKeptToWindow(Keyboard& keyboard) : keyboard_(keyboard) {
    auto focus = keyboard_.input_focus();
    if (!focus) {
        uia_log()->warn("📝 [TEXT] ⚠️ The window that takes the keys is not known: {}",
                        focus.error());
        return;
    }
    window_ = focus->window;
    if (auto kept = keyboard_.keep_keys_to(window_); !kept) {
        uia_log()->warn("📝 [TEXT] ⚠️ Keys cannot be kept to their window: {}", kept.error());
        window_ = 0;
    }
}

KeysKeptToWindow::~KeysKeptToWindow() {
    if (window_ != 0) {
        (void)keyboard_.keep_keys_to(0);
    }
}

std::string keys_gone_elsewhere(const FieldReader& reader, TextPattern& pattern, Keyboard& keyboard,
                                std::uint64_t kept_window, const std::string& before,
                                const std::string& addition, std::size_t keys) {
    const auto place = where_keys_go(reader, keyboard, kept_window);
    if (!place) {
        return {};
    }
    const auto now = settled_text(reader, pattern);
    if (!now) {
        return {};
    }
    const auto landed = characters_landed(*now, before, addition);
    const auto gone = keys > landed ? keys - landed : 0;
    const auto characters = fmt::format("{} character{}", gone, gone == 1 ? "" : "s");
    if (gone > 0 && place->element) {
        const auto typed = utf8_code_points(addition);
        std::string part;
        for (std::size_t at = landed; at < keys && at < typed.size(); ++at) {
            part += utf8_encode(typed[at]);
        }
        if (!shows(*place->element, part)) {
            return fmt::format("; {} went out that neither the field nor '{}' shows", characters,
                               place->name);
        }
    }
    return fmt::format("; {} went to '{}'", characters, place->name);
}

}  // namespace velmora::text_insertion
