#include "platform/linux/atspi_helper/automation_server.h"

#include <array>
#include <optional>
#include <string>

#include "common/logging.h"
#include "platform/linux/atspi/helper_protocol.h"

namespace velmora::platform::atspi {
namespace {

using nlohmann::json;
using text_insertion::AutomationError;
using text_insertion::AutomationResult;
using text_insertion::Key;

constexpr std::chrono::microseconds kSlowRequest{20000};

json refused(std::string description) {
    return error_answer(AutomationError{std::move(description), text_insertion::kErrorFail});
}

template <typename T>
json answer_of(const AutomationResult<T>& result) {
    if (!result) {
        return error_answer(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return ok_answer();
    } else if constexpr (std::is_same_v<T, text_insertion::Rect>) {
        return ok_answer(rect_to_json(*result));
    } else if constexpr (std::is_same_v<T, text_insertion::Caret>) {
        return ok_answer(caret_to_json(*result));
    } else {
        return ok_answer(*result);
    }
}

json answer_of(const std::expected<void, std::string>& keyed) {
    return keyed ? ok_answer() : key_error_answer(keyed.error());
}

std::optional<Key> key_named(const json& name) {
    static constexpr std::array kKeys{Key::Control, Key::Shift, Key::End,
                                      Key::Space,   Key::Enter, Key::Tab};
    if (!name.is_string()) {
        return std::nullopt;
    }
    for (const Key key : kKeys) {
        if (name.get<std::string>() == text_insertion::key_name(key)) {
            return key;
        }
    }
    return std::nullopt;
}

// Takes a pattern from the element once and keeps it: later calls through it need no new
// lookup of the element's interfaces.
template <typename Pattern>
AutomationResult<void> obtain(
    std::unique_ptr<Pattern>& slot,
    const std::function<AutomationResult<std::unique_ptr<Pattern>>()>& get) {
    if (slot) {
        return {};
    }
    auto pattern = get();
    if (!pattern) {
        return std::unexpected(pattern.error());
    }
    slot = std::move(*pattern);
    return {};
}

}  // namespace

json AutomationServer::answer(const json& request) {
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        return refused("Malformed request");
    }
    if (auto release = request.find("release"); release != request.end() && release->is_array()) {
        for (const auto& handle : *release) {
            if (handle.is_number_unsigned()) {
                elements_.erase(handle.get<std::uint64_t>());
            }
        }
    }
    const auto op = request["op"].get<std::string>();
    if (op.starts_with("keyboard.")) {
        return answer_keyboard(op, request);
    }
    if (op.starts_with("element.") || op.starts_with("value.") || op.starts_with("text.") ||
        op.starts_with("range.")) {
        const auto handle = request.find("element");
        if (handle == request.end() || !handle->is_number_unsigned()) {
            return refused("Malformed request");
        }
        const auto held = elements_.find(handle->get<std::uint64_t>());
        if (held == elements_.end()) {
            return error_answer(AutomationError{"Element not available",
                                                text_insertion::kErrorElementNotAvailable});
        }
        return answer_element(op, held->second, request);
    }
    return answer_automation(op, request);
}

json AutomationServer::answer_automation(const std::string& op, const json&) {
    if (op == "release") {
        return ok_answer();
    }
    if (op == "apartment") {
        return answer_of(automation_.run_in_apartment([] {}));
    }
    if (op == "focused_element") {
        auto focused = automation_.focused_element();
        if (!focused) {
            return error_answer(focused.error());
        }
        const auto handle = next_handle_++;
        auto identity = (*focused)->identity();
        elements_[handle].element = std::move(*focused);
        return ok_answer({{"handle", handle}, {"identity", std::move(identity)}});
    }
    if (op == "foreground_window_title") {
        auto title = automation_.foreground_window_title();
        return ok_answer(title ? json(*title) : json(nullptr));
    }
    if (op == "last_active_window") {
        auto window = automation_.last_active_window();
        if (!window) {
            return error_answer(window.error());
        }
        return ok_answer(*window ? json(**window) : json(nullptr));
    }
    return refused("Unknown request " + op);
}

json AutomationServer::answer_element(const std::string& op, Held& held, const json& request) {
    auto& element = *held.element;
    if (op == "element.is_alive") {
        return ok_answer(element.is_alive());
    }
    if (op == "element.control_type") {
        return answer_of(element.control_type());
    }
    if (op == "element.name") {
        return answer_of(element.name());
    }
    if (op == "element.class_name") {
        return answer_of(element.class_name());
    }
    if (op == "element.is_enabled") {
        return answer_of(element.is_enabled());
    }
    if (op == "element.bounding_rectangle") {
        return answer_of(element.bounding_rectangle());
    }
    if (op == "element.set_focus") {
        return answer_of(element.set_focus());
    }
    if (op == "element.has_focus") {
        return answer_of(element.has_focus());
    }
    if (op == "element.is_multi_line") {
        return answer_of(element.is_multi_line());
    }
    if (op == "element.window") {
        return answer_of(element.window_identity());
    }
    if (op == "element.value_pattern") {
        // Asked anew each time: the program asks whenever the field may have changed.
        held.value.reset();
        return answer_of(obtain<text_insertion::ValuePattern>(
            held.value, [&] { return element.value_pattern(); }));
    }
    if (op == "element.text_pattern") {
        held.text.reset();
        held.range.reset();
        return answer_of(
            obtain<text_insertion::TextPattern>(held.text, [&] { return element.text_pattern(); }));
    }
    if (op.starts_with("value.")) {
        if (auto got = obtain<text_insertion::ValuePattern>(
                held.value, [&] { return element.value_pattern(); });
            !got) {
            return error_answer(got.error());
        }
        if (op == "value.get") {
            return answer_of(held.value->value());
        }
        if (op == "value.is_read_only") {
            return answer_of(held.value->is_read_only());
        }
        if (op == "value.set") {
            const auto value = request.find("value");
            if (value == request.end() || !value->is_string()) {
                return refused("Malformed request");
            }
            return answer_of(held.value->set_value(value->get<std::string>()));
        }
        if (op == "value.insert") {
            const auto position = request.find("position");
            const auto text = request.find("text");
            if (position == request.end() || !position->is_number_unsigned() ||
                text == request.end() || !text->is_string()) {
                return refused("Malformed request");
            }
            return answer_of(
                held.value->insert_text(position->get<std::size_t>(), text->get<std::string>()));
        }
    }
    if (op == "text.text" || op == "text.caret" || op == "text.set_caret") {
        if (auto got = obtain<text_insertion::TextPattern>(held.text,
                                                           [&] { return element.text_pattern(); });
            !got) {
            return error_answer(got.error());
        }
        if (op == "text.text") {
            return answer_of(held.text->text());
        }
        if (op == "text.caret") {
            return answer_of(held.text->caret());
        }
        const auto position = request.find("position");
        if (position == request.end() || !position->is_number_unsigned()) {
            return refused("Malformed request");
        }
        return answer_of(held.text->set_caret(position->get<std::size_t>()));
    }
    if (op == "text.document_range") {
        if (auto got = obtain<text_insertion::TextPattern>(held.text,
                                                           [&] { return element.text_pattern(); });
            !got) {
            return error_answer(got.error());
        }
        held.range.reset();
        return answer_of(obtain<text_insertion::TextRange>(
            held.range, [&] { return held.text->document_range(); }));
    }
    if (op == "range.select") {
        if (!held.range) {
            return refused("No document range was taken");
        }
        return answer_of(held.range->select());
    }
    return refused("Unknown request " + op);
}

json AutomationServer::answer_keyboard(const std::string& op, const json& request) {
    if (op == "keyboard.can_reach_focus") {
        return answer_of(keyboard_.can_reach_focus());
    }
    if (op == "keyboard.modifiers_held") {
        auto held = keyboard_.modifiers_held();
        return held ? ok_answer(*held) : refused(held.error());
    }
    if (op == "keyboard.release_modifiers") {
        return answer_of(keyboard_.release_modifiers());
    }
    if (op == "keyboard.type_character") {
        const auto character = request.find("character");
        if (character == request.end() || !character->is_number_unsigned() ||
            character->get<std::uint64_t>() > 0x10FFFF) {
            return refused("Malformed request");
        }
        return answer_of(keyboard_.type_character(character->get<char32_t>()));
    }
    if (op == "keyboard.press" || op == "keyboard.release") {
        const auto key = key_named(request.value("key", json()));
        if (!key) {
            return refused("Malformed request");
        }
        return answer_of(op == "keyboard.press" ? keyboard_.press(*key) : keyboard_.release(*key));
    }
    return refused("Unknown request " + op);
}

void serve_connection(int fd, AutomationServer& server) {
    const auto log = logging::logger("velmora_atspi_helper");
    for (;;) {
        auto frame = read_frame(fd, std::nullopt);
        if (!frame) {
            if (frame.error() != FrameFailure::Closed) {
                log->error("Ending the connection: {}", describe(frame.error()));
            }
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        json request = json::parse(*frame, nullptr, false);
        json answer =
            request.is_discarded() ? refused("Malformed request") : server.answer(request);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        const bool named =
            request.is_object() && request.contains("op") && request["op"].is_string();
        // Every request at trace level; the slow ones, where an insertion's time goes, at debug.
        log->log(took >= kSlowRequest ? spdlog::level::debug : spdlog::level::trace,
                 "{} answered in {} µs", named ? request["op"].get<std::string>() : "?",
                 took.count());
        if (auto sent = write_frame(fd, answer.dump(-1, ' ', false, json::error_handler_t::replace),
                                    std::nullopt);
            !sent) {
            log->error("Could not answer: {}", describe(sent.error()));
            return;
        }
    }
}

}  // namespace velmora::platform::atspi
