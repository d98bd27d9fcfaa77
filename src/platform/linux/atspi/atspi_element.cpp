/*
 * Reads and changes one accessible object of another application on behalf of text insertion.
 * Queries and edits run as jobs on the apartment's thread, where a GError, a null or a negative
 * count becomes an AutomationError. The two pattern classes hold the element and forward to it, so
 * both views of a field share one implementation. Interfaces and lengths are fetched anew for each
 * operation because the field can change in between; the element keeps its identity and, once
 * known, the units its toolkit counts text in. Those units matter wherever a length crosses
 * between this program and the application.
 */
#include "platform/linux/atspi/atspi_element.h"

#include <fmt/format.h>

#include "platform/linux/atspi/lost_reply_wording.h"
#include "platform/linux/atspi/role_control_types.h"
#include "platform/linux/atspi/top_level_window.h"

namespace velmora::platform::atspi {
namespace {

using text_insertion::kErrorElementNotAvailable;
using text_insertion::kErrorFail;
using text_insertion::kErrorNoInterface;

// Turns a failed call into the error a caller sees. The slot may hold no message, as when a call
// gives a null or a negative count without setting an error; the fallback then describes what was
// being tried.
std::unexpected<AutomationError> failure(const ErrorSlot& error, const char* fallback) {
    const auto message = error.message();
    const std::string description = message.empty() ? fallback : message;
    // A call whose answer never came is told apart: its effect may still arrive late.
    if (reports_lost_reply(message)) {
        // Callers must be able to tell this from a refusal: repeating an insertion whose reply was
        // lost could put the text in twice.
        return std::unexpected(text_insertion::timed_out_error(description));
    }
    return std::unexpected(AutomationError{description, kErrorFail});
}

std::unexpected<AutomationError> no_interface() {
    return std::unexpected(AutomationError{"No such interface supported", kErrorNoInterface});
}

// The state call has no error output, so a state set that could not be had reads as "state
// absent". Callers that must tell a dead application from a missing state need another call that
// does report errors.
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

// Fetches the interface and the length together, so that text, character_count, caret and
// insert_text start from the same checks. The length is the application's raw count, in whatever
// unit its toolkit uses.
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
    // An empty string is a valid answer, such as the name of an unlabelled field; a null is a
    // failure.
    if (error.failed() || !value) {
        return failure(error, what);
    }
    return std::string(value.get());
}

// The objects embedded in an accessible's text in the order of their places: its hypertext's
// links (an editor's paragraphs, a link), else its children (a document's paragraphs).
AutomationResult<std::vector<GObjectPtr<AtspiAccessible>>> embedded_accessibles(
    AtspiAccessible* accessible) {
    std::vector<GObjectPtr<AtspiAccessible>> objects;
    ErrorSlot error;
    GObjectPtr<AtspiHypertext> hypertext(atspi_accessible_get_hypertext_iface(accessible));
    // Without hypertext the children stand in for the links, and their index order is taken as
    // their order in the text.
    if (!hypertext) {
        const gint children = atspi_accessible_get_child_count(accessible, error.out());
        if (error.failed() || children < 0) {
            return failure(error, "Could not read the children");
        }
        for (gint i = 0; i < children; ++i) {
            GObjectPtr<AtspiAccessible> child(
                atspi_accessible_get_child_at_index(accessible, i, error.out()));
            if (error.failed() || !child) {
                // One unreadable child fails the whole list, so a caller does not take a partial
                // list for the complete one.
                return failure(error, "Could not read a child");
            }
            objects.push_back(std::move(child));
        }
        return objects;
    }
    const gint links = atspi_hypertext_get_n_links(hypertext.get(), error.out());
    if (error.failed() || links < 0) {
        return failure(error, "Could not read the links");
    }
    // Each object is kept with its start offset, because the index of a link need not follow its
    // place in the text.
    std::vector<std::pair<gint, GObjectPtr<AtspiAccessible>>> placed;
    for (gint i = 0; i < links; ++i) {
        GObjectPtr<AtspiHyperlink> link(atspi_hypertext_get_link(hypertext.get(), i, error.out()));
        if (error.failed() || !link) {
            return failure(error, "Could not read a link");
        }
        const gint start = atspi_hyperlink_get_start_index(link.get(), error.out());
        GObjectPtr<AtspiAccessible> object(atspi_hyperlink_get_object(link.get(), 0, error.out()));
        if (error.failed() || !object) {
            return failure(error, "Could not read a link's object");
        }
        placed.emplace_back(start, std::move(object));
    }
    // Links that start at the same offset keep their index order. With starts 7, 0, 7 for links A,
    // B, C the result is B, A, C.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [start, object] : placed) {
        objects.push_back(std::move(object));
    }
    return objects;
}

// Holds the element by shared pointer, so a pattern stays usable after the caller has let go of
// the element itself.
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

class AtspiTextPattern final : public text_insertion::TextPattern {
  public:
    explicit AtspiTextPattern(std::shared_ptr<AtspiElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::string> text() override { return element_->text(); }
    AutomationResult<std::size_t> character_count() override { return element_->character_count(); }
    AutomationResult<text_insertion::Caret> caret() override { return element_->caret(); }
    AutomationResult<void> set_caret(std::size_t position) override {
        return element_->set_caret(position);
    }
    AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> embedded_objects()
        override {
        return element_->embedded_objects();
    }

  private:
    std::shared_ptr<AtspiElement> element_;
};

}  // namespace

// Needs a non-null object and makes no call to the application, since it reads fields the object
// already carries. Bus name ":1.5" and path "/a/7" give ":1.5:/a/7"; a missing part becomes empty
// while the colon stays. Two references to one object give equal strings, so windows can be
// compared without holding them.
std::string object_identity(AtspiAccessible* accessible) {
    // The bus name of the application and the object path name one object for its lifetime.
    auto* object = ATSPI_OBJECT(accessible);
    std::string identity = object->app && object->app->bus_name ? object->app->bus_name : "";
    identity += ':';
    identity += object->path ? object->path : "";
    return identity;
}

// The identity is taken from the member, as the parameter has been moved from by then; accessible_
// therefore has to be declared before identity_ in the class. The accessible must not be null.
AtspiElement::AtspiElement(std::shared_ptr<AtspiApartment> apartment,
                           GObjectPtr<AtspiAccessible> accessible)
    : apartment_(std::move(apartment)),
      accessible_(std::move(accessible)),
      identity_(object_identity(accessible_.get())) {}

// The last owner may let go on any thread, but the reference has to be released on the one that
// makes the AT-SPI calls.
AtspiElement::~AtspiElement() {
    if (apartment_->on_thread()) {
        return;  // accessible_ is released right here
    }
    // The job does nothing when run; the reference is dropped when the job is destroyed on the
    // apartment's thread. It travels in a shared_ptr because std::function accepts only copyable
    // callables.
    apartment_->post(
        [held = std::make_shared<GObjectPtr<AtspiAccessible>>(std::move(accessible_))] {});
}

// Must run on the apartment's thread. It looks at the states as libatspi has them, perhaps from
// its cache, and passes an element whose states cannot be had; is_alive and has_focus therefore
// clear the cache and check for errors as well.
AutomationResult<void> AtspiElement::check_defunct() {
    if (has_state(accessible_.get(), ATSPI_STATE_DEFUNCT)) {
        return std::unexpected(AutomationError{"Element not available", kErrorElementNotAvailable});
    }
    return {};
}

// Asks the application's toolkit once and keeps the answer, since the toolkit stays the same while
// the application runs. A failed query is not stored, so a passing failure does not fix the
// default units for the life of the element.
ToolkitTextUnits AtspiElement::text_units() {
    if (text_units_) {
        return *text_units_;
    }
    GObjectPtr<AtspiAccessible> application(
        atspi_accessible_get_application(accessible_.get(), nullptr));
    if (!application) {
        return {};  // asked again next time; meanwhile lengths no reading takes past the end
    }
    ErrorSlot error;
    GMemoryPtr<gchar> name(atspi_accessible_get_toolkit_name(application.get(), error.out()));
    if (error.failed() || !name) {
        return {};
    }
    text_units_ = toolkit_text_units(name.get());
    return *text_units_;
}

bool AtspiElement::is_alive() {
    auto alive = apartment_->call<bool>([&]() -> AutomationResult<bool> {
        // Cached facts outlive their application; ask it.
        atspi_accessible_clear_cache(accessible_.get());
        ErrorSlot error;
        // The role itself is not used. This call can report an error, which the state query in
        // check_defunct cannot, so it is what reveals an application that has gone.
        atspi_accessible_get_role(accessible_.get(), error.out());
        return !error.failed() && check_defunct().has_value();
    });
    // A failure to run the job at all also counts as not alive.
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

// Answers with the role name, the nearest thing read here to a window class.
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
        // Either state is enough. An element whose states cannot be read counts as disabled rather
        // than as an error.
        return states && (atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) ||
                          atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE));
    });
}

AutomationResult<bool> AtspiElement::is_editable() {
    return apartment_->call<bool>([&]() -> AutomationResult<bool> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        return has_state(accessible_.get(), ATSPI_STATE_EDITABLE);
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
        // AT-SPI gives a corner and a size, the caller expects two corners: x 100, y 50, width 200
        // and height 30 become 100, 50, 300, 80.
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
        // Both interfaces are required, since the pattern reads through Text and writes through
        // EditableText. They are only probed here; each later operation fetches its own. Having
        // them does not mean that the field accepts input now, which is_read_only tells from the
        // states.
        if (!text || !editable) {
            return no_interface();
        }
        // shared_from_this needs the element to be owned by a shared_ptr already, as the places
        // that create one with make_shared ensure.
        return std::make_unique<AtspiValuePattern>(shared_from_this());
    });
}

AutomationResult<std::unique_ptr<text_insertion::TextPattern>> AtspiElement::text_pattern() {
    using Pattern = std::unique_ptr<text_insertion::TextPattern>;
    return apartment_->call<Pattern>([&]() -> AutomationResult<Pattern> {
        if (auto live = check_defunct(); !live) {
            return std::unexpected(live.error());
        }
        // Text alone is enough here, so a field that can be read but not edited gets a text
        // pattern although value_pattern refuses it.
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
        // A plain "no" from the application fails as well as an error does. The states are not
        // read back here; has_focus is the separate question for that.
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
        // Called for its error alone, as in is_alive: an application that no longer answers must
        // give a failure, not "has no focus".
        atspi_accessible_get_role(accessible_.get(), error.out());
        GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        if (error.failed()) {
            return failure(error, "Could not read the state");
        }
        // Stricter than check_defunct: missing states are an error here, because "false" would
        // claim that the focus is known to be elsewhere.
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

// Describes the program for people to read. The process number is required, while the name is
// optional: "Editor (pid 4211)", or "a program (pid 4211)" when the name is missing or empty.
AutomationResult<std::string> AtspiElement::application() {
    return apartment_->call<std::string>([&]() -> AutomationResult<std::string> {
        ErrorSlot error;
        const guint process = atspi_accessible_get_process_id(accessible_.get(), error.out());
        if (error.failed()) {
            return failure(error, "Could not read the program's process");
        }
        GObjectPtr<AtspiAccessible> program(
            atspi_accessible_get_application(accessible_.get(), nullptr));
        GMemoryPtr<gchar> name(program ? atspi_accessible_get_name(program.get(), nullptr)
                                       : nullptr);
        return fmt::format("{} (pid {})", name && *name ? name.get() : "a program", process);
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
        // Built in the same way as the answer of AtspiAutomation::last_active_window, so the two
        // strings are equal when they mean the same window object.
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
        // The copy ends at the first NUL, so it can be shorter than the count suggests;
        // character_count allows for that.
        return std::string(contents.get());
    });
}

// Gives the length in code points, whatever unit the application counts in. Only a toolkit known
// to count UTF-16 units costs a second call, which reads the text to find the characters that were
// counted twice.
AutomationResult<std::size_t> AtspiElement::character_count() {
    return apartment_->call<std::size_t>([&]() -> AutomationResult<std::size_t> {
        auto access = text_access(accessible_.get());
        if (!access) {
            return std::unexpected(access.error());
        }
        const auto units = static_cast<std::size_t>(access->length);
        if (text_units().character_count != TextUnit::Utf16CodeUnit) {
            return units;
        }
        // Two units for each character beyond the Basic Multilingual Plane in the text a read
        // returns; whatever it does not return (past a NUL) counts in units, at least one each.
        ErrorSlot error;
        GMemoryPtr<gchar> contents(
            atspi_text_get_text(access->text.get(), 0, access->length, error.out()));
        if (error.failed() || !contents) {
            return failure(error, "Could not read the text");
        }
        const std::string_view shown(contents.get());
        // The difference of the two lengths is the number of surrogate pairs. For "a", an emoji
        // and "b" the application counts 4 units; the text is 4 units and 3 code points long, so
        // there is 1 pair and the answer is 4 - 1 = 3.
        const auto pairs =
            length_in(TextUnit::Utf16CodeUnit, shown) - length_in(TextUnit::CodePoint, shown);
        // The count and the text come from separate calls, so the text may have gained pairs in
        // between. The check keeps the unsigned subtraction from wrapping: 1 unit and 2 pairs give
        // 0.
        return units >= pairs ? units - pairs : 0;
    });
}

// Replaces the whole contents of the field, unlike insert_text, which leaves the existing text in
// place.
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
        // The reverse of is_editable, also when the states cannot be read: the field then counts
        // as read-only, so nothing is written on a guess.
        return !has_state(accessible_.get(), ATSPI_STATE_EDITABLE);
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
        // kAtTheEnd is a marker and not an offset, so the value cast above is replaced before use.
        if (position == text_insertion::kAtTheEnd) {
            auto access = text_access(accessible_.get());
            if (!access) {
                return std::unexpected(access.error());
            }
            // The raw count is used on purpose, not character_count: the position goes back to the
            // application that counted it. For a field of 3 units the text goes in at 3.
            at = access->length;
        }
        // The length as the application's bridge reads it: one that counts larger units than
        // the text has reads past its end, into whatever memory follows.
        const auto length = length_in(text_units().insert_length, text);
        // The unit matters only beyond the Basic Multilingual Plane: one emoji has length 1 in
        // code points and 2 in UTF-16 units, while plain letters give the same number in both.
        ErrorSlot error;
        if (!atspi_editable_text_insert_text(editable.get(), at, text.c_str(),
                                             static_cast<gint>(length), error.out())) {
            return failure(error, "The field refused the text");
        }
        return {};
    });
}

// Reports the caret, the length and whether anything is selected. Failing to read the length or
// the offset fails the call, while trouble with the selections only means that none is reported.
// The length is the application's raw count, without the conversion character_count makes.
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
        if (error.failed()) {
            return failure(error, "Could not read the caret");
        }
        bool selection = false;
        const gint selections = atspi_text_get_n_selections(text, nullptr);
        // Stops at the first selection that covers something. An empty range, such as 5 to 5, is
        // just a caret and does not count; 5 to 9 does. A count of zero or below skips the loop.
        for (gint i = 0; i < selections && !selection; ++i) {
            GMemoryPtr<AtspiRange> range(atspi_text_get_selection(text, i, nullptr));
            selection = range && range->end_offset != range->start_offset;
        }
        // A paragraph of an editor answers -1 while the caret is in another one.
        const auto at = offset < 0 ? text_insertion::kAtTheEnd : static_cast<std::size_t>(offset);
        return Caret{at, static_cast<std::size_t>(access->length), selection};
    });
}

// Needs a real offset in the text, as only insert_text turns kAtTheEnd into one.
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

AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>>
AtspiElement::embedded_objects() {
    using Objects = std::vector<std::shared_ptr<text_insertion::Element>>;
    return apartment_->call<Objects>([&]() -> AutomationResult<Objects> {
        auto found = embedded_accessibles(accessible_.get());
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        Objects objects;
        for (auto& accessible : *found) {
            // The list holds no nulls, which the constructor relies on. Each new element takes
            // over its reference and shares the apartment, so it can outlive this element and
            // still be released on the right thread.
            objects.push_back(std::make_shared<AtspiElement>(apartment_, std::move(accessible)));
        }
        return objects;
    });
}

// Climbs from an element to the nearest frame, window or dialog and gives its name, so a field in
// a dialog yields the dialog's title and not that of the window behind it. It calls AT-SPI
// directly and must run on the apartment's thread.
std::optional<std::string> window_title_of(AtspiAccessible* accessible) {
    GObjectPtr<AtspiAccessible> node = add_ref(accessible);
    // The bound ends the climb even if an application reports parents that form a loop.
    for (int depth = 0; node && depth < 64; ++depth) {
        const AtspiRole role = atspi_accessible_get_role(node.get(), nullptr);
        // Reaching the application or the desktop means that no window was found on the way up.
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
        // The parent is fetched before reset releases the child it is asked from. A null parent,
        // also after a failed call, ends the loop without a title.
        node.reset(atspi_accessible_get_parent(node.get(), nullptr));
    }
    return std::nullopt;
}

}  // namespace velmora::platform::atspi
