#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "text_insertion/automation.h"
#include "text_insertion/keyboard.h"

namespace velmora::fakes {

using text_insertion::AutomationError;
using text_insertion::AutomationResult;

// The facts of one element of another application, as a test sets them up. Every read of a
// `FakeElement` over it sees the facts of that moment.
struct FakeElementState {
    std::string id;
    // The top-level window that holds it.
    std::string window = "window";
    bool alive = true;
    AutomationResult<int> control_type = text_insertion::kEditControlType;
    AutomationResult<std::string> name = std::string("Field");
    AutomationResult<std::string> class_name = std::string("GtkEntry");
    AutomationResult<bool> enabled = true;
    AutomationResult<bool> editable = true;
    AutomationResult<text_insertion::Rect> rect = text_insertion::Rect{10, 20, 210, 50};
    bool has_value_pattern = true;
    AutomationResult<bool> read_only = false;
    std::optional<AutomationError> value_error;
    // Answered by the next value reads, one each, before `value_error` and the value count.
    std::deque<AutomationError> value_failures;
    // Runs once, right after the next value read has taken the value: a change the application
    // took while busy showing only after it answered that read.
    std::function<void(FakeElementState&)> after_read;
    // The field takes text inserted at a position (else only whole values).
    bool offers_insertion = true;
    // Change calls answer and change nothing, as a browser's fields that drop them do.
    bool ignores_changes = false;
    // Answered by a change of the value, whole or inserted.
    std::optional<AutomationError> set_value_error;
    // What the application does while a change runs, before it answers: a change that ran out
    // of its bound landing anyway, the field turning unreadable, the user typing. Gets the value
    // the change asks for.
    std::function<void(FakeElementState&, const std::string&)> during_set;
    // Runs as a change begins (a user's key arriving first), and after it was applied (the
    // program undoing it).
    std::function<void(FakeElementState&)> before_change;
    std::function<void(FakeElementState&)> after_change;
    bool has_text_pattern = true;
    std::optional<AutomationError> focus_error;
    // Answered by reads of the text pattern's text.
    std::optional<AutomationError> text_error;
    AutomationResult<bool> multi_line = false;
    // The program it belongs to, and the display's top-level window it is in (where its keys go).
    AutomationResult<std::string> application = std::string("Target (pid 100)");
    std::uint64_t x_window = 1;
    std::string window_title = "Target";
    // The field's text; each U+FFFC in it stands for the next of `objects`, in order.
    std::string value;
    std::vector<std::shared_ptr<FakeElementState>> objects;
    // Answered when its embedded objects are asked for.
    std::optional<AutomationError> objects_error;
    // Characters the application counts in the field past what a read of its text returns.
    std::size_t unread_characters = 0;
    // The caret, in code points; none: at the end, wherever that is. `selection` selects the
    // whole text, which a typed key replaces.
    std::optional<std::size_t> caret;
    bool selection = false;
    // A caret position asked for shows after this many more caret reads (a busy page applies it
    // between its scripts' runs); negative: never.
    int caret_shows_after_reads = 0;
    std::optional<AutomationError> set_caret_error;
    std::optional<std::size_t> pending_caret;

    // What was done to it.
    int focus_calls = 0;
    int insertions = 0;
    int caret_sets = 0;
    std::vector<std::string> values_set;
};

std::shared_ptr<FakeElementState> make_field(std::string id, std::string value = {});

// Stepped by hand: tests move the focus between element states and run monitor passes
// themselves. Every move tells of itself through the focus mark, as focus events do. Records
// element calls made outside `run_in_apartment`.
class FakeAutomation final : public text_insertion::Automation {
  public:
    AutomationResult<void> run_in_apartment(const std::function<void()>& work) override;
    AutomationResult<std::shared_ptr<text_insertion::Element>> focused_element() override;
    std::optional<std::string> foreground_window_title() override;
    // None while the apartment cannot be entered, as while a helper is down.
    std::optional<std::uint64_t> focus_mark() override;
    AutomationResult<std::optional<std::string>> last_active_window() override;

    // The user moves into the element: its window becomes the last active one.
    void focus(std::shared_ptr<FakeElementState> element);
    // Another program's window becomes active, `focused` focused in it without a focus event of
    // its own; none: a window that cannot be read.
    void activate_window(std::optional<std::string> window,
                         std::shared_ptr<FakeElementState> focused = nullptr);
    // last_active_window() fails with this error, until fail_window_no_more().
    void fail_window(AutomationError error);
    void fail_window_no_more();
    // Runs once, right after the next focused_element() has made its answer.
    void after_next_focus_answer(std::function<void()> step);
    // Nothing has the focus; focused_element() fails with this error.
    void focus_nothing(AutomationError error);
    std::shared_ptr<FakeElementState> focused() const;
    void set_window_title(std::optional<std::string> title);
    // The apartment cannot be entered: run_in_apartment fails with this error, until
    // reach_apartment_again().
    void fail_apartment(AutomationError error);
    void reach_apartment_again();
    // The service is reconnected, as after its helper died: every element handed out so far
    // is stale and answers "Element not available"; the elements themselves live on.
    void lose_elements();
    int epoch() const { return epoch_.load(); }

    // Counted by every element call; calls outside the apartment are a threading fault.
    void note_call();
    int calls_outside_apartment() const { return outside_.load(); }
    int apartment_runs() const { return runs_.load(); }
    // The most element calls one run (nested runs count with the outermost) has made: how
    // long a run kept others from the automation thread.
    int most_calls_in_one_run() const { return most_in_run_.load(); }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<FakeElementState> focused_;
    AutomationError focus_error_{"No element has the focus", text_insertion::kErrorFail};
    std::optional<std::string> title_;
    std::optional<std::string> window_ = "window";
    std::optional<AutomationError> window_error_;
    std::optional<AutomationError> apartment_error_;
    std::uint64_t mark_ = 0;
    std::function<void()> after_focus_answer_;
    std::atomic<int> epoch_{0};
    std::atomic<int> outside_{0};
    std::atomic<int> runs_{0};
    std::atomic<int> most_in_run_{0};
};

// Records every key event ("press Control", "release End", "type ž") and applies them to the
// element the fake automation has focused: a typed character lands at the end of its value.
class FakeKeyboard final : public text_insertion::Keyboard {
  public:
    explicit FakeKeyboard(FakeAutomation& automation) : automation_(automation) {}

    std::expected<void, std::string> press(text_insertion::Key key) override;
    std::expected<void, std::string> release(text_insertion::Key key) override;
    std::expected<void, std::string> type_character(char32_t character) override;
    std::expected<void, std::string> can_reach_focus() override;
    std::expected<bool, std::string> modifiers_held() override;
    std::expected<void, std::string> release_modifiers() override;
    // The focused element's window; with none focused, window 0.
    std::expected<text_insertion::FocusedWindow, std::string> input_focus() override;
    // Keys and characters then fail unsent while the focused element is in another window.
    std::expected<void, std::string> keep_keys_to(std::uint64_t window) override;

    // Characters the desktop cannot produce.
    void refuse(char32_t character) { refused_.insert(character); }
    // Key presses reach no program from now on: can_reach_focus fails with `reason`.
    void reach_nothing(std::string reason);
    // The user holds Shift: typed letters arrive in upper case. The user lets it go after
    // `checks` more asks of modifiers_held (negative: never).
    void hold_shift(int checks);
    // Runs after every typed character or key, with the number of characters typed from now.
    void after_each_key(std::function<void(int typed)> step);
    // Keys go out but no field takes them (until told otherwise).
    void lose_keys(bool lost = true) { lost_ = lost; }
    std::vector<std::string> events() const;

  private:
    void insert_at_focused_caret(std::string_view text);

    FakeAutomation& automation_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::set<char32_t> refused_;
    std::optional<std::string> unreachable_;
    bool control_ = false;
    bool shift_ = false;
    int shift_checks_ = 0;
    bool lost_ = false;
    int typed_ = 0;
    std::uint64_t kept_window_ = 0;
    std::function<void(int)> after_key_;

    // Why a key is held back now (the focus is in another window than the one kept to).
    std::optional<std::string> held_back() const;
};

}  // namespace velmora::fakes
