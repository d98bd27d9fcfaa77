#include "platform/linux/atspi/atspi_element.h"

#include "platform/linux/atspi/lost_reply_wording.h"
#include "platform/linux/atspi/role_control_types.h"
#include "platform/linux/atspi/top_level_window.h"

namespace velmora::platform::atspi {
namespace {

using text_insertion::kErrorElementNotAvailable;
using text_insertion::kErrorFail;
using text_insertion::kErrorNoInterface;

std::unexpected<AutomationError> failure(const ErrorSlot& error, const char* fallback) {
    const auto message = error.message();
    const std::string description = message.empty() ? fallback : message;
    // A call whose answer never came is told apart: its effect may still arrive late.
    if (reports_lost_reply(message)) {
        return std::unexpected(text_insertion::timed_out_error(description));
    }
    return std::unexpected(AutomationError{description, kErrorFail});
}

std::unexpected<AutomationError> no_interface() {
    return std::unexpected(AutomationError{"No such interface supported", kErrorNoInterface});
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

AutomationResult<GObjectPtr<AtspiText>> text_iface(AtspiAccessible* accessible) {
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) {
        return no_interface();
    }
    return text;
}

// The Text interface of a field and its length in characters, read now.
struct TextAccess {
    GObjectPtr<AtspiText> text;
    gint length = 0;
};

AutomationResult<TextAccess> text_access(AtspiAccessible* accessible) {
    auto text = text_iface(accessible);
    if (!text) {
        return std::unexpected(text.error());
    }
    ErrorSlot error;
    const gint length = atspi_text_get_character_count(text->get(), error.out());
    if (error.failed() || length < 0) {
        return failure(error, "Could not read the text length");
    }
    return TextAccess{std::move(*text), length};
}

// Reads one text property such as the name or the role name.
AutomationResult<std::string> read_text_property(AtspiAccessible* accessible,
                                                 gchar* (*getter)(AtspiAccessible*, GError**),
                                                 const char* what) {
    ErrorSlot error;
    GMemoryPtr<gchar> value(getter(accessible, error.out()));
    if (error.failed() || !value) {
        return failure(error, what);
    }
    return std::string(value.get());
}

class AtspiValuePattern final : public text_insertion::ValuePattern {
  public:
    explicit AtspiValuePattern(std::shared_ptr<AtspiElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::string> value() override { return element_->text(); }
    AutomationResult<void> set_value(const std::string& value) override {
        return element_->set_text(value);
    }
    AutomationResult<bool> is_read_only() override { return element_->is_read_only(); }
    AutomationResult<void> insert_text(std::size_t position, const std::string& text) override {
        return element_->insert_text(position, text);
    }

  private:
    std::shared_ptr<AtspiElement> element_;
};

class AtspiTextRange final : public text_insertion::TextRange {
  public:
    explicit AtspiTextRange(std::shared_ptr<AtspiElement> element) : element_(std::move(element)) {}
    AutomationResult<void> select() override { return element_->select_all(); }

  private:
    std::shared_ptr<AtspiElement> element_;
};

class AtspiTextPattern final : public text_insertion::TextPattern {
  public:
    explicit AtspiTextPattern(std::shared_ptr<AtspiElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::unique_ptr<text_insertion::TextRange>> document_range() override {
        if (auto readable = element_->check_text(); !readable) {
            return std::unexpected(readable.error());
        }
        return std::make_unique<AtspiTextRange>(element_);
    }
    AutomationResult<std::string> text() override { return element_->text(); }
    AutomationResult<text_insertion::Caret> caret() override { return element_->caret(); }
    AutomationResult<void> set_caret(std::size_t position) override {
        return element_->set_caret(position);
    }

  private:
    std::shared_ptr<AtspiElement> element_;
};

}  // namespace

std::string object_identity(AtspiAccessible* accessible) {
    // The bus name of the application and the object path name one object for its lifetime.
    auto* object = ATSPI_OBJECT(accessible);
    std::string identity = object->app && object->app->bus_name ? object->app->bus_name : "";
    identity += ':';
    identity += object->path ? object->path : "";
    return identity;
}

AtspiElement::AtspiElement(std::shared_ptr<AtspiApartment> apartment,
                           GObjectPtr<AtspiAccessible> accessible)
    : apartment_(std::move(apartment)),
      accessible_(std::move(accessible)),
      identity_(object_identity(accessible_.get())) {}

AtspiElement::~AtspiElement() {
    if (apartment_->on_thread()) {
        return;  // accessible_ is released right here
    }
    apartment_->post(
        [held = std::make_shared<GObjectPtr<AtspiAccessible>>(std::move(accessible_))] {});
}

AutomationResult<void> AtspiElement::check_defunct() {
    if (has_state(accessible_.get(), ATSPI_STATE_DEFUNCT)) {
        return std::unexpected(AutomationError{"Element not available", kErrorElementNotAvailable});
    }
    return {};
}

bool AtspiElement::is_alive() {
    auto alive = apartment_->call<bool>([&]() -> AutomationResult<bool> {
        // Cached facts outlive their application; ask it.
        atspi_accessible_clear_cache(accessible_.get());
        ErrorSlot error;
        atspi_accessible_get_role(accessible_.get(), error.out());
        return !error.failed() && check_defunct().has_value();
    });
    return alive.value_or(false);
}

AutomationResult<int> AtspiElement::control_type() {
    return apartment_->call<int>([&]() -> AutomationResult<int> {
        ErrorSlot error;
        const AtspiRole role = atspi_accessible_get_role(accessible_.get(), error.out());
        if (error.failed()) {
            return failure(error, "Could not read the role");
        }
        return control_type_for_role(role);
    });
}

AutomationResult<std::string> AtspiElement::name() {
    return apartment_->call<std::string>([&] {
        return read_text_property(accessible_.get(), &atspi_accessible_get_name,
                                  "Could not read the name");
    });
}

AutomationResult<std::string> AtspiElement::class_name() {
    return apartment_->call<std::string>([&] {
        return read_text_property(accessible_.get(), &atspi_accessible_get_role_name,
                                  "Could not read the role name");
    });
}

AutomationResult<bool> AtspiElement::is_enabled() {
    return apartment_->call<bool>([&]() -> AutomationResult<bool> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        // GTK 4 tells a widget that takes input by "sensitive" alone, without "enabled".
        GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        return states && (atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) ||
                          atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE));
    });
}

AutomationResult<text_insertion::Rect> AtspiElement::bounding_rectangle() {
    using text_insertion::Rect;
    return apartment_->call<Rect>([&]() -> AutomationResult<Rect> {
        GObjectPtr<AtspiComponent> component(
            atspi_accessible_get_component_iface(accessible_.get()));
        if (!component) {
            return no_interface();
        }
        ErrorSlot error;
        GMemoryPtr<AtspiRect> extents(
            atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
        if (error.failed() || !extents) {
            return failure(error, "Could not read the extents");
        }
        return Rect{extents->x, extents->y, extents->x + extents->width,
                    extents->y + extents->height};
    });
}

AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> AtspiElement::value_pattern() {
    using Pattern = std::unique_ptr<text_insertion::ValuePattern>;
    return apartment_->call<Pattern>([&]() -> AutomationResult<Pattern> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        GObjectPtr<AtspiEditableText> editable(
            atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!text || !editable) {
            return no_interface();
        }
        return std::make_unique<AtspiValuePattern>(shared_from_this());
    });
}

AutomationResult<std::unique_ptr<text_insertion::TextPattern>> AtspiElement::text_pattern() {
    using Pattern = std::unique_ptr<text_insertion::TextPattern>;
    return apartment_->call<Pattern>([&]() -> AutomationResult<Pattern> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        if (auto text = text_iface(accessible_.get()); !text) {
            return std::unexpected(text.error());
        }
        return std::make_unique<AtspiTextPattern>(shared_from_this());
    });
}

AutomationResult<void> AtspiElement::set_focus() {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        GObjectPtr<AtspiComponent> component(
            atspi_accessible_get_component_iface(accessible_.get()));
        if (!component) {
            return no_interface();
        }
        ErrorSlot error;
        if (!atspi_component_grab_focus(component.get(), error.out())) {
            return failure(error, "The element did not take the focus");
        }
        return {};
    });
}

AutomationResult<bool> AtspiElement::has_focus() {
    return apartment_->call<bool>([&]() -> AutomationResult<bool> {
        // Cached facts outlive their application, and a focus they missed: ask it.
        atspi_accessible_clear_cache(accessible_.get());
        ErrorSlot error;
        atspi_accessible_get_role(accessible_.get(), error.out());
        GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        if (error.failed()) {
            return failure(error, "Could not read the state");
        }
        if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
            return std::unexpected(
                AutomationError{"Element not available", kErrorElementNotAvailable});
        }
        return atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) != FALSE;
    });
}

AutomationResult<bool> AtspiElement::is_multi_line() {
    return apartment_->call<bool>([&]() -> AutomationResult<bool> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        return has_state(accessible_.get(), ATSPI_STATE_MULTI_LINE);
    });
}

AutomationResult<std::string> AtspiElement::window_identity() {
    return apartment_->call<std::string>([&]() -> AutomationResult<std::string> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        auto window = top_level_window_of(accessible_.get());
        if (!window) {
            return std::unexpected(AutomationError{"Could not read the window", kErrorFail});
        }
        return object_identity(window.get());
    });
}

AutomationResult<std::string> AtspiElement::text() {
    return apartment_->call<std::string>([&]() -> AutomationResult<std::string> {
        auto access = text_access(accessible_.get());
        if (!access) {
            return std::unexpected(access.error());
        }
        ErrorSlot error;
        GMemoryPtr<gchar> contents(
            atspi_text_get_text(access->text.get(), 0, access->length, error.out()));
        if (error.failed() || !contents) {
            return failure(error, "Could not read the text");
        }
        return std::string(contents.get());
    });
}

AutomationResult<void> AtspiElement::set_text(const std::string& value) {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        GObjectPtr<AtspiEditableText> editable(
            atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable) {
            return no_interface();
        }
        ErrorSlot error;
        if (!atspi_editable_text_set_text_contents(editable.get(), value.c_str(), error.out())) {
            return failure(error, "The field refused the new text");
        }
        return {};
    });
}

AutomationResult<bool> AtspiElement::is_read_only() {
    return apartment_->call<bool>([&]() -> AutomationResult<bool> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        return !has_state(accessible_.get(), ATSPI_STATE_EDITABLE);
    });
}

AutomationResult<void> AtspiElement::check_text() {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        if (auto access = text_access(accessible_.get()); !access) {
            return std::unexpected(access.error());
        }
        return {};
    });
}

AutomationResult<void> AtspiElement::select_all() {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        auto access = text_access(accessible_.get());
        if (!access) {
            return std::unexpected(access.error());
        }
        AtspiText* text = access->text.get();
        ErrorSlot error;
        const gint selections = atspi_text_get_n_selections(text, nullptr);
        const gboolean selected =
            selections > 0 ? atspi_text_set_selection(text, 0, 0, access->length, error.out())
                           : atspi_text_add_selection(text, 0, access->length, error.out());
        if (!selected) {
            return failure(error, "The field refused the selection");
        }
        return {};
    });
}

AutomationResult<void> AtspiElement::insert_text(std::size_t position, const std::string& text) {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        GObjectPtr<AtspiEditableText> editable(
            atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable) {
            return no_interface();
        }
        gint at = static_cast<gint>(position);
        if (position == text_insertion::kAtTheEnd) {
            auto access = text_access(accessible_.get());
            if (!access) {
                return std::unexpected(access.error());
            }
            at = access->length;
        }
        ErrorSlot error;
        if (!atspi_editable_text_insert_text(editable.get(), at, text.c_str(),
                                             static_cast<gint>(text.size()), error.out())) {
            return failure(error, "The field refused the text");
        }
        return {};
    });
}

AutomationResult<text_insertion::Caret> AtspiElement::caret() {
    using text_insertion::Caret;
    return apartment_->call<Caret>([&]() -> AutomationResult<Caret> {
        auto access = text_access(accessible_.get());
        if (!access) {
            return std::unexpected(access.error());
        }
        AtspiText* text = access->text.get();
        ErrorSlot error;
        const gint offset = atspi_text_get_caret_offset(text, error.out());
        if (error.failed() || offset < 0) {
            return failure(error, "Could not read the caret");
        }
        bool selection = false;
        const gint selections = atspi_text_get_n_selections(text, nullptr);
        for (gint i = 0; i < selections && !selection; ++i) {
            GMemoryPtr<AtspiRange> range(atspi_text_get_selection(text, i, nullptr));
            selection = range && range->end_offset != range->start_offset;
        }
        return Caret{static_cast<std::size_t>(offset), static_cast<std::size_t>(access->length),
                     selection};
    });
}

AutomationResult<void> AtspiElement::set_caret(std::size_t position) {
    return apartment_->call<void>([&]() -> AutomationResult<void> {
        auto text = text_iface(accessible_.get());
        if (!text) {
            return std::unexpected(text.error());
        }
        ErrorSlot error;
        if (!atspi_text_set_caret_offset(text->get(), static_cast<gint>(position), error.out())) {
            return failure(error, "The field refused the caret position");
        }
        return {};
    });
}

std::optional<std::string> window_title_of(AtspiAccessible* accessible) {
    GObjectPtr<AtspiAccessible> node = add_ref(accessible);
    for (int depth = 0; node && depth < 64; ++depth) {
        const AtspiRole role = atspi_accessible_get_role(node.get(), nullptr);
        if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME) {
            return std::nullopt;
        }
        if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) {
            GMemoryPtr<gchar> name(atspi_accessible_get_name(node.get(), nullptr));
            if (!name || !*name) {
                return std::nullopt;
            }
            return std::string(name.get());
        }
        node.reset(atspi_accessible_get_parent(node.get(), nullptr));
    }
    return std::nullopt;
}

}  // namespace velmora::platform::atspi
