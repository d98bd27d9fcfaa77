/*
 * Keeps the map of registered combinations in step with the grabs held in the key grabber.
 * Registering parses the whole list, then grabs, then records, so each failure can be answered
 * before the map changes. Key events come back from the grabber through the handler set at
 * construction, are looked up in that map and go out to the window stored with the entry.
 */
#include "shell/shortcuts/global_shortcuts.h"

#include <algorithm>

namespace velmora::shell::shortcuts {

GlobalShortcuts::GlobalShortcuts(KeyGrabber& grabber, Deliver deliver)
    : grabber_(grabber), deliver_(std::move(deliver)) {
    // The handler holds a bare `this`, so it must be taken back before the object goes.
    grabber_.on_key(
        [this](const Accelerator& accelerator, KeyState state) { key_event(accelerator, state); });
}

GlobalShortcuts::~GlobalShortcuts() {
    // Cleared before the grabs are released, so that no key event reaches an object being
    // destroyed.
    grabber_.on_key({});
    unregister_all();
}

Result<void> GlobalShortcuts::register_shortcuts(const std::string& window_label,
                                                 const std::vector<std::string>& texts) {
    std::vector<std::pair<Accelerator, std::string>> wanted;
    for (const auto& text : texts) {
        auto accelerator = parse_accelerator(text);
        if (!accelerator) {
            return std::unexpected(accelerator.error());
        }
        // Parsed values are compared, so "Ctrl+D" and "control+KeyD" in one list collide. Nothing
        // is grabbed yet, so returning here needs no undo.
        const bool named_before = std::ranges::any_of(
            wanted, [&](const auto& entry) { return entry.first == *accelerator; });
        if (named_before || registered_.contains(*accelerator)) {
            return std::unexpected("the shortcut `" + text + "` is already registered");
        }
        wanted.emplace_back(std::move(*accelerator), text);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (auto grabbed = grabber_.grab(wanted[i].first); !grabbed) {
            // Undo this call's grabs, so a refused list leaves nothing behind.
            for (std::size_t j = 0; j < i; ++j) {
                grabber_.ungrab(wanted[j].first);
            }
            return std::unexpected("the shortcut `" + wanted[i].second +
                                   "` cannot be registered: " + grabbed.error());
        }
    }
    // Ids are taken only once every grab has succeeded: a refused list uses none, and an ended
    // shortcut's id is not given out again.
    for (auto& [accelerator, text] : wanted) {
        registered_.emplace(std::move(accelerator),
                            Registration{std::move(text), window_label, next_id_++, false});
    }
    return {};
}

Result<void> GlobalShortcuts::unregister(const std::vector<std::string>& texts) {
    std::vector<Accelerator> ending;
    for (const auto& text : texts) {
        auto accelerator = parse_accelerator(text);
        if (!accelerator) {
            return std::unexpected(accelerator.error());
        }
        ending.push_back(std::move(*accelerator));
    }
    for (const auto& accelerator : ending) {
        // A combination named twice is erased only the first time, so it is ungrabbed once.
        if (registered_.erase(accelerator) > 0) {
            grabber_.ungrab(accelerator);
        }
    }
    return {};
}

void GlobalShortcuts::unregister_all() {
    for (const auto& [accelerator, registration] : registered_) {
        grabber_.ungrab(accelerator);
    }
    registered_.clear();
}

Result<bool> GlobalShortcuts::is_registered(std::string_view text) const {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) {
        return std::unexpected(accelerator.error());
    }
    return registered_.contains(*accelerator);
}

void GlobalShortcuts::key_event(const Accelerator& accelerator, KeyState state) {
    const auto found = registered_.find(accelerator);
    // An event for a combination that is not registered, such as a release arriving after its
    // shortcut was ended, is dropped.
    if (found == registered_.end()) {
        return;
    }
    auto& registration = found->second;
    // A held key repeats its press; the page hears one press and one release.
    const bool pressed = state == KeyState::Pressed;
    // `held` starts false, so a release with no press before it is dropped too. Press, press,
    // release sends "Pressed" once and "Released" once.
    if (registration.held == pressed) {
        return;
    }
    registration.held = pressed;
    deliver_(registration.window_label, json::Json{{"shortcut", registration.text},
                                                   {"id", registration.id},
                                                   {"state", pressed ? "Pressed" : "Released"}});
}

}  // namespace velmora::shell::shortcuts
