/*
 * Turns JSON requests read from a socket into calls on the automation back-end and the keyboard,
 * and turns their results into JSON answers. serve_connection() reads a frame, parses it, passes
 * it to AutomationServer::answer() and writes the answer before it reads the next frame, so the
 * server's state is used by one request at a time. answer() drops released handles, then picks one
 * of three handlers by the target of the named request. Elements live in a map under their handle,
 * together with the patterns obtained from them, so a handle has to be handed out before a request
 * can address it.
 */
#include "platform/linux/atspi_helper/automation_server.h"

#include <fmt/format.h>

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

// Requests that take this long or longer are logged at debug level: 20000 µs (20 ms) counts as
// slow, 19999 µs does not.
constexpr std::chrono::microseconds kSlowRequest{20000};

// Answers with the general failure code. It serves for requests that cannot be carried out as
// sent, and for keyboard queries whose error is only a text.
json refused(std::string description) {
    return error_answer(AutomationError{std::move(description), text_insertion::kErrorFail});
}

// Picks the JSON form from the result type at compile time. void has no value to read, and Rect
// and Caret need their own converters; other types, such as a bool or a string, go to ok_answer()
// as they are. A new structured result type needs a branch of its own here unless json can already
// be built from it.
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

// Overload for results whose error is plain text instead of an AutomationError; key_error_answer()
// turns that text into the answer.
json answer_of(const std::expected<void, std::string>& keyed) {
    return keyed ? ok_answer() : key_error_answer(keyed.error());
}

// Compares the name with key_name() of each listed key, so both directions share one spelling. A
// key outside the list gives nullopt even if key_name() knows it; a new key has to be added to the
// array.
std::optional<Key> key_named(const json& name) {
    static constexpr std::array kKeys{Key::Control, Key::Shift, Key::End,
                                      Key::Space,   Key::Enter, Key::Tab};
    // A request without a key arrives here as null and ends here, before get<std::string>() could
    // throw on it.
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
        // The slot stays empty on failure, so the next request that needs the pattern asks the
        // element again.
        return std::unexpected(pattern.error());
    }
    slot = std::move(*pattern);
    return {};
}

}  // namespace

json AutomationServer::answer(const json& request) {
    // The order of the tests matters: operator[] on a const json is only defined for a key that
    // exists, so contains() has to come first.
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        return refused("Malformed request");
    }
    // Releases can ride along with any request and are applied before its operation is even looked
    // up. A request that releases handle 5 and also addresses element 5 is therefore answered with
    // "Element not available".
    if (auto release = request.find("release"); release != request.end() && release->is_array()) {
        for (const auto& handle : *release) {
            if (handle.is_number_unsigned()) {
                // Erasing drops the server's share of the element and its patterns. A number that
                // is unknown or listed twice erases nothing.
                elements_.erase(handle.get<std::uint64_t>());
            }
        }
    }
    const auto name = request["op"].get<std::string>();
    const auto found = find_request(name);
    if (!found) {
        return refused("Unknown request " + name);
    }
    const auto op = found->request;
    if (found->target == RequestTarget::Keyboard) {
        return answer_keyboard(op, request);
    }
    // Targets other than Keyboard and Automation work on a held element and must name its handle.
    // JSON numbers such as -1 or 1.0 are not unsigned integers and are refused.
    if (found->target != RequestTarget::Automation) {
        const auto handle = request.find("element");
        if (handle == request.end() || !handle->is_number_unsigned()) {
            return refused("Malformed request");
        }
        const auto held = elements_.find(handle->get<std::uint64_t>());
        if (held == elements_.end()) {
            return error_answer(AutomationError{"Element not available",
                                                text_insertion::kErrorElementNotAvailable});
        }
        return answer_element(*found, held->second, request);
    }
    return answer_automation(op, request);
}

json AutomationServer::answer_automation(HelperRequest op, const json&) {
    // The handles were already dropped in answer(); this only acknowledges a request sent for
    // nothing but the release.
    if (op == HelperRequest::Release) {
        return ok_answer();
    }
    // The function passed in is empty, so the answer tells only whether the call itself succeeded.
    if (op == HelperRequest::Apartment) {
        return answer_of(automation_.run_in_apartment([] {}));
    }
    if (op == HelperRequest::FocusedElement) {
        auto focused = automation_.focused_element();
        if (!focused) {
            return error_answer(focused.error());
        }
        // Numbers count up from 1 and are not given out again after a release, so a stale handle
        // cannot reach a different element.
        const auto handle = next_handle_++;
        // Read before the next line moves the pointer away.
        auto identity = (*focused)->identity();
        elements_[handle].element = std::move(*focused);
        return ok_answer({{"handle", handle}, {"identity", std::move(identity)}});
    }
    if (op == HelperRequest::ForegroundWindowTitle) {
        auto title = automation_.foreground_window_title();
        return ok_answer(title ? json(*title) : json(nullptr));
    }
    if (op == HelperRequest::LastActiveWindow) {
        auto window = automation_.last_active_window();
        if (!window) {
            return error_answer(window.error());
        }
        // There are two levels here: a failed lookup is an error answer, while a successful lookup
        // that found no window is a null result.
        return ok_answer(*window ? json(**window) : json(nullptr));
    }
    return refused(fmt::format("Unknown request {}", request_name(op)));
}

// Queries on the element itself come first. Value and Text requests then obtain their pattern if
// it is not held yet, so they also work without a preceding pattern request. An operation that
// matches no branch falls through to the refusal at the end.
json AutomationServer::answer_element(const HelperRequestName& found, Held& held,
                                      const json& request) {
    const auto op = found.request;
    auto& element = *held.element;
    if (op == HelperRequest::ElementIsAlive) {
        return ok_answer(element.is_alive());
    }
    if (op == HelperRequest::ElementControlType) {
        return answer_of(element.control_type());
    }
    if (op == HelperRequest::ElementName) {
        return answer_of(element.name());
    }
    if (op == HelperRequest::ElementClassName) {
        return answer_of(element.class_name());
    }
    if (op == HelperRequest::ElementIsEnabled) {
        return answer_of(element.is_enabled());
    }
    if (op == HelperRequest::ElementIsEditable) {
        return answer_of(element.is_editable());
    }
    if (op == HelperRequest::ElementBoundingRectangle) {
        return answer_of(element.bounding_rectangle());
    }
    if (op == HelperRequest::ElementSetFocus) {
        return answer_of(element.set_focus());
    }
    if (op == HelperRequest::ElementHasFocus) {
        return answer_of(element.has_focus());
    }
    if (op == HelperRequest::ElementIsMultiLine) {
        return answer_of(element.is_multi_line());
    }
    if (op == HelperRequest::ElementApplication) {
        return answer_of(element.application());
    }
    if (op == HelperRequest::ElementWindow) {
        return answer_of(element.window_identity());
    }
    if (op == HelperRequest::ElementValuePattern) {
        // Asked anew each time: the program asks whenever the field may have changed.
        held.value.reset();
        return answer_of(obtain<text_insertion::ValuePattern>(
            held.value, [&] { return element.value_pattern(); }));
    }
    if (op == HelperRequest::ElementTextPattern) {
        // With the old pattern still in the slot, obtain() would return at once and report success
        // without asking the element.
        held.text.reset();
        return answer_of(
            obtain<text_insertion::TextPattern>(held.text, [&] { return element.text_pattern(); }));
    }
    if (found.target == RequestTarget::Value) {
        if (auto got = obtain<text_insertion::ValuePattern>(
                held.value, [&] { return element.value_pattern(); });
            !got) {
            return error_answer(got.error());
        }
        if (op == HelperRequest::ValueGet) {
            return answer_of(held.value->value());
        }
        if (op == HelperRequest::ValueIsReadOnly) {
            return answer_of(held.value->is_read_only());
        }
        if (op == HelperRequest::ValueSet) {
            const auto value = request.find("value");
            if (value == request.end() || !value->is_string()) {
                return refused("Malformed request");
            }
            return answer_of(held.value->set_value(value->get<std::string>()));
        }
        if (op == HelperRequest::ValueInsert) {
            const auto position = request.find("position");
            const auto text = request.find("text");
            if (position == request.end() || !position->is_number_unsigned() ||
                text == request.end() || !text->is_string()) {
                return refused("Malformed request");
            }
            // The position is passed on as received; only its type has been checked, not whether
            // it lies within the text.
            return answer_of(
                held.value->insert_text(position->get<std::size_t>(), text->get<std::string>()));
        }
    }
    if (found.target == RequestTarget::Text) {
        if (auto got = obtain<text_insertion::TextPattern>(held.text,
                                                           [&] { return element.text_pattern(); });
            !got) {
            return error_answer(got.error());
        }
        if (op == HelperRequest::TextText) {
            return answer_of(held.text->text());
        }
        if (op == HelperRequest::TextCharacterCount) {
            return answer_of(held.text->character_count());
        }
        if (op == HelperRequest::TextCaret) {
            return answer_of(held.text->caret());
        }
        if (op == HelperRequest::TextEmbeddedObjects) {
            auto objects = held.text->embedded_objects();
            if (!objects) {
                return error_answer(objects.error());
            }
            // This adds entries to the map that `held` refers into. That works because inserting
            // into a std::map leaves references to existing entries valid; a container that moves
            // its entries would break it.
            return ok_answer(hand_out(std::move(*objects)));
        }
        if (op != HelperRequest::TextSetCaret) {
            return refused(fmt::format("Unknown request {}", request_name(op)));
        }
        const auto position = request.find("position");
        if (position == request.end() || !position->is_number_unsigned()) {
            return refused("Malformed request");
        }
        return answer_of(held.text->set_caret(position->get<std::size_t>()));
    }
    return refused(fmt::format("Unknown request {}", request_name(op)));
}

json AutomationServer::hand_out(std::vector<std::shared_ptr<text_insertion::Element>> elements) {
    // Made an array explicitly, so that an empty list is answered as [] and not as null.
    json handed = json::array();
    for (auto& element : elements) {
        const auto handle = next_handle_++;
        // The identity has to be read before the element is moved into the map.
        handed.push_back({{"handle", handle}, {"identity", element->identity()}});
        elements_[handle].element = std::move(element);
    }
    return handed;
}

json AutomationServer::answer_keyboard(HelperRequest op, const json& request) {
    if (op == HelperRequest::KeyboardCanReachFocus) {
        return answer_of(keyboard_.can_reach_focus());
    }
    if (op == HelperRequest::KeyboardModifiersHeld) {
        auto held = keyboard_.modifiers_held();
        return held ? ok_answer(*held) : refused(held.error());
    }
    if (op == HelperRequest::KeyboardReleaseModifiers) {
        return answer_of(keyboard_.release_modifiers());
    }
    if (op == HelperRequest::KeyboardInputFocus) {
        auto focus = keyboard_.input_focus();
        return focus ? ok_answer({{"window", focus->window}, {"title", focus->title}})
                     : refused(focus.error());
    }
    if (op == HelperRequest::KeyboardKeepKeysTo) {
        const auto window = request.find("window");
        // Zero passes this test; X11UnicodeKeys::keep_keys_to() takes it to mean any window.
        if (window == request.end() || !window->is_number_unsigned()) {
            return refused("Malformed request");
        }
        return answer_of(keyboard_.keep_keys_to(window->get<std::uint64_t>()));
    }
    if (op == HelperRequest::KeyboardTypeCharacter) {
        const auto character = request.find("character");
        // Compared at 64 bits, before the narrowing to char32_t: 0x100000041 would otherwise
        // shrink to 0x41 and type "A". The limit is the highest Unicode code point.
        if (character == request.end() || !character->is_number_unsigned() ||
            character->get<std::uint64_t>() > 0x10FFFF) {
            return refused("Malformed request");
        }
        return answer_of(keyboard_.type_character(character->get<char32_t>()));
    }
    // The server keeps no record of keys that are down, so a press has to be followed by a release
    // request from the program.
    if (op == HelperRequest::KeyboardPress || op == HelperRequest::KeyboardRelease) {
        const auto key = key_named(request.value("key", json()));
        if (!key) {
            return refused("Malformed request");
        }
        return answer_of(op == HelperRequest::KeyboardPress ? keyboard_.press(*key)
                                                            : keyboard_.release(*key));
    }
    return refused(fmt::format("Unknown request {}", request_name(op)));
}

void serve_connection(int fd, AutomationServer& server) {
    const auto log = logging::logger("velmora_atspi_helper");
    for (;;) {
        auto frame = read_frame(fd, std::nullopt);
        if (!frame) {
            // A closed connection is the normal end and is not logged as an error.
            if (frame.error() != FrameFailure::Closed) {
                log->error("Ending the connection: {}", describe(frame.error()));
            }
            return;
        }
        // Taken after the frame has arrived, so the time covers parsing and answering but neither
        // the wait for the request nor the sending of the answer.
        const auto started = std::chrono::steady_clock::now();
        // With exceptions turned off, ill-formed JSON gives a discarded value, which is answered
        // below like any other refusal.
        json request = json::parse(*frame, nullptr, false);
        json answer =
            request.is_discarded() ? refused("Malformed request") : server.answer(request);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        // Tested again because refused requests are logged too; one without a usable name appears
        // as "?".
        const bool named =
            request.is_object() && request.contains("op") && request["op"].is_string();
        // Every request at trace level; the slow ones, where an insertion's time goes, at debug.
        log->log(took >= kSlowRequest ? spdlog::level::debug : spdlog::level::trace,
                 "{} answered in {} µs", named ? request["op"].get<std::string>() : "?",
                 took.count());
        // By default dump() throws on a string that is not valid UTF-8. The replace handler puts
        // U+FFFD in place of the bad bytes, so such text still gets an answer.
        if (auto sent = write_frame(fd, answer.dump(-1, ' ', false, json::error_handler_t::replace),
                                    std::nullopt);
            !sent) {
            log->error("Could not answer: {}", describe(sent.error()));
            return;
        }
    }
}

}  // namespace velmora::platform::atspi
