#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::text_insertion {

// A failed accessibility call: its description and an HRESULT-style code, because the texts
// the interface shows carry the code ("Element not available (0x80040201)").
struct AutomationError {
    std::string description;
    std::uint32_t code = 0;
    // The call may have taken effect although it failed: it ran out of its bound, or its answer
    // was lost on the way (the connection or the process carrying it ended). What it changes
    // may still arrive, so a field is read back before anything else goes in.
    bool outcome_unknown = false;
};

inline constexpr std::uint32_t kErrorFail = 0x80004005;
inline constexpr std::uint32_t kErrorNoInterface = 0x80004002;
inline constexpr std::uint32_t kErrorElementNotAvailable = 0x80040201;
// The application did not answer within the bound on every call (HRESULT of ERROR_TIMEOUT).
inline constexpr std::uint32_t kErrorTimeout = 0x800705B4;

// A call that ran out of its bound: its outcome is unknown.
inline AutomationError timed_out_error(std::string description) {
    return AutomationError{std::move(description), kErrorTimeout, true};
}

// "{description} (0x{CODE})", or the code alone when there is no description.
std::string error_text(const AutomationError& error);

template <typename T>
using AutomationResult = std::expected<T, AutomationError>;

// Control type ids of the kinds of element the logic tells apart.
inline constexpr int kEditControlType = 50004;
inline constexpr int kTextControlType = 50020;
inline constexpr int kDocumentControlType = 50030;

// Screen rectangle in physical pixels, edges as left/top/right/bottom.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr std::size_t kAtTheEnd = static_cast<std::size_t>(-1);

// Reading a field's whole value, and changing it: whole, or by inserting text at a position.
class ValuePattern {
  public:
    virtual ~ValuePattern() = default;
    virtual AutomationResult<std::string> value() = 0;
    virtual AutomationResult<void> set_value(const std::string& value) = 0;
    virtual AutomationResult<bool> is_read_only() = 0;
    // Inserts `text` before the character at `position` (counted in code points; kAtTheEnd: at
    // the end as the field is when the insertion runs), leaving the rest of the field, and what
    // a user types into it meanwhile, as it is. Fails with kErrorNoInterface where the field
    // takes only whole values.
    virtual AutomationResult<void> insert_text(std::size_t position, const std::string& text) = 0;
};

// Where a field's caret stands, as its application shows it now; positions count code points.
struct Caret {
    // kAtTheEnd while the caret is in none of the element's characters (it is in another of an
    // editor's paragraphs).
    std::size_t offset = 0;
    // The field's length.
    std::size_t length = 0;
    // Some of its text is selected (a key would replace it).
    bool selection = false;
    friend bool operator==(const Caret&, const Caret&) = default;
};

class Element;

// A field's text as its application shows it, and its caret.
class TextPattern {
  public:
    virtual ~TextPattern() = default;
    // The text as the element holds it: an object embedded in it (a rich-text editor's
    // paragraph, a link) stands there as one U+FFFC.
    virtual AutomationResult<std::string> text() = 0;
    // How many characters (code points) the application holds in the field, also those a read
    // of its text does not return (a read ends at a NUL character).
    virtual AutomationResult<std::size_t> character_count() = 0;
    virtual AutomationResult<Caret> caret() = 0;
    // Asks for the caret at `position` with nothing selected. The application may answer
    // before it has applied it (a browser's page applies it when its script lets it): only
    // caret() tells where the caret is.
    virtual AutomationResult<void> set_caret(std::size_t position) = 0;
    // The objects embedded in the text, one for each U+FFFC, in the order of their places.
    virtual AutomationResult<std::vector<std::shared_ptr<Element>>> embedded_objects() = 0;
};

// One element of another application's user interface. Every property is read anew.
class Element {
  public:
    virtual ~Element() = default;
    // Equal for two references to the same element, whatever their rectangles, also when one
    // was taken before the service was reconnected.
    virtual std::string identity() const = 0;
    // True once this reference can no longer reach its element because the service connection
    // it came through has gone (the element itself may live on, to be found anew through the
    // next connection). Told without asking the application.
    virtual bool is_stale() const = 0;
    // False once the element or its application is gone.
    virtual bool is_alive() = 0;
    virtual AutomationResult<int> control_type() = 0;
    virtual AutomationResult<std::string> name() = 0;
    virtual AutomationResult<std::string> class_name() = 0;
    virtual AutomationResult<bool> is_enabled() = 0;
    // Whether its application lets the user change its text.
    virtual AutomationResult<bool> is_editable() = 0;
    virtual AutomationResult<Rect> bounding_rectangle() = 0;
    // The patterns, or the failure when the element does not offer them.
    virtual AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() = 0;
    virtual AutomationResult<std::unique_ptr<TextPattern>> text_pattern() = 0;
    virtual AutomationResult<void> set_focus() = 0;
    // Whether the element has the keyboard focus now, as its application tells it.
    virtual AutomationResult<bool> has_focus() = 0;
    // True for a field that takes line breaks (a text view, a textarea), false for one line.
    virtual AutomationResult<bool> is_multi_line() = 0;
    // The running program the element belongs to, told apart from every other program running
    // now (its name and process), for what the insertion learns about that program.
    virtual AutomationResult<std::string> application() = 0;
    // The identity of the top-level window that holds the element.
    virtual AutomationResult<std::string> window_identity() = 0;
};

// The desktop's accessibility service. Calls may come from any thread; `run_in_apartment`
// runs a whole sequence of calls on the one thread that owns the service's connection.
class Automation {
  public:
    virtual ~Automation() = default;
    // Runs `work` on the automation thread and waits for it; fails when the service could not
    // be reached at all.
    virtual AutomationResult<void> run_in_apartment(const std::function<void()>& work) = 0;
    virtual AutomationResult<std::shared_ptr<Element>> focused_element() = 0;
    // The active top-level window's title; none without an active window or title.
    virtual std::optional<std::string> foreground_window_title() = 0;
    // The identity of the window of another program that the user was in last: the active one,
    // or, while one of this program's own windows is active, the one active before it. None when
    // the user last went to a window that cannot be read (or none was ever seen). Each change
    // of it changes the focus mark too.
    virtual AutomationResult<std::optional<std::string>> last_active_window() = 0;
    // Whether the focus may have moved, told without asking the service: a number that stays
    // the same while nothing has told of a change since it was last read, and changes
    // otherwise. None when nothing tells (only asking does).
    virtual std::optional<std::uint64_t> focus_mark() = 0;
};

}  // namespace velmora::text_insertion
