/*
 * Plays a desktop's accessibility tree and its keyboard in memory, with scripted failures, delays
 * and hooks. FakeAutomation hands out elements over a shared FakeElementState; their patterns read
 * and change that state, and FakeKeyboard edits the state that has the focus, so a key typed shows
 * up in the next pattern read. Each element keeps the epoch it was made in and fails once
 * lose_elements() has moved on. Work runs through run_in_apartment(), which lets calls be counted
 * as inside or outside. Where the keyboard holds both mutexes, it takes its own first and the
 * automation's second.
 */
#include "fakes/fake_automation.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "text_insertion/utf8_code_points.h"

namespace velmora::fakes {
namespace {

using text_insertion::Key;

// Kept for each thread, because one thread being inside a run says nothing about calls made from
// another.
thread_local bool in_apartment = false;
// Element calls of this thread's outermost run so far.
thread_local int calls_in_run = 0;

// Answers both for an element lost with its epoch and for one no longer alive; is_stale() tells
// the two apart.
std::unexpected<AutomationError> element_gone() {
    return std::unexpected(
        AutomationError{"Element not available", text_insertion::kErrorElementNotAvailable});
}

// What an element and its patterns reach their facts through: the state, while the automation
// has not lost the elements handed out in `epoch`.
struct Reach {
    // Shared, so a pattern can outlive the element it came from. The automation is a plain
    // reference and has to outlive both.
    std::shared_ptr<FakeElementState> state;
    FakeAutomation& automation;
    int epoch;

    // An element handed out in epoch 0 turns stale when lose_elements() makes it 1, and stays so;
    // elements fetched afterwards carry 1.
    bool stale() const { return automation.epoch() != epoch; }
    // Counts the call; false when it cannot reach the element.
    bool call() const {
        // Counted before the check, so calls that fail on a lost element count as well.
        automation.note_call();
        return !stale();
    }
};

class FakeValuePattern final : public text_insertion::ValuePattern {
  public:
    // Reads the state from the member reach_, already built by then, and not from the parameter,
    // which has been moved from. This needs reach_ to be declared before state_.
    explicit FakeValuePattern(Reach reach) : reach_(std::move(reach)), state_(reach_.state) {}

    AutomationResult<std::string> value() override {
        if (!reach_.call()) {
            return element_gone();
        }
        // Queued failures are used up one for each read, ahead of the lasting value_error: with
        // two queued and no value_error, the third read gives the text.
        if (!state_->value_failures.empty()) {
            auto failure = std::move(state_->value_failures.front());
            state_->value_failures.pop_front();
            return std::unexpected(std::move(failure));
        }
        if (state_->value_error) {
            return std::unexpected(*state_->value_error);
        }
        // Copied before the hook runs, so this read returns the old text and the next one sees
        // what the hook changed. The hook is cleared before it is called and may therefore set its
        // own successor.
        auto value = state_->value;
        if (auto shows_later = std::exchange(state_->after_read, nullptr)) {
            shows_later(*state_);
        }
        return value;
    }
    AutomationResult<void> set_value(const std::string& value) override {
        if (!reach_.call()) {
            return element_gone();
        }
        if (state_->before_change) {
            state_->before_change(*state_);
        }
        return change(value);
    }
    // The position counts code points, not bytes: in "čaj", position 1 lies between "č" and "a"
    // although "č" takes two bytes.
    AutomationResult<void> insert_text(std::size_t position, const std::string& text) override {
        if (!reach_.call()) {
            return element_gone();
        }
        if (!state_->offers_insertion) {
            return std::unexpected(
                AutomationError{"No such interface supported", text_insertion::kErrorNoInterface});
        }
        // Counts the attempts that reach an offered insertion, including those that change() then
        // refuses or ignores.
        ++state_->insertions;
        if (state_->before_change) {
            state_->before_change(*state_);
        }
        // Read after before_change, so the text goes into whatever the hook left. A position past
        // the end is cut to the length: 10 in a text of 3 appends.
        auto points = text_insertion::utf8_code_points(state_->value);
        const auto inserted = text_insertion::utf8_code_points(text);
        points.insert(
            points.begin() + static_cast<std::ptrdiff_t>(std::min(position, points.size())),
            inserted.begin(), inserted.end());
        std::string value;
        for (const char32_t c : points) {
            value += text_insertion::utf8_encode(c);
        }
        return change(value);
    }
    AutomationResult<bool> is_read_only() override {
        if (!reach_.call()) {
            return element_gone();
        }
        return state_->read_only;
    }

  private:
    // Common end of set_value() and insert_text(). The order matters: during_set runs even when
    // the change then fails or is ignored, while after_change runs only once the new text is in
    // place.
    AutomationResult<void> change(const std::string& value) {
        if (state_->during_set) {
            state_->during_set(*state_, value);
        }
        if (state_->set_value_error) {
            return std::unexpected(*state_->set_value_error);
        }
        // Reports success with the value untouched and nothing added to values_set, so a caller
        // notices only by reading the value back.
        if (state_->ignores_changes) {
            return {};
        }
        // Holds the whole resulting text, for an insertion too, and not just the inserted part.
        state_->values_set.push_back(value);
        state_->value = value;
        if (state_->after_change) {
            state_->after_change(*state_);
        }
        return {};
    }

    Reach reach_;
    std::shared_ptr<FakeElementState> state_;
};

class FakeTextPattern final : public text_insertion::TextPattern {
  public:
    explicit FakeTextPattern(Reach reach) : reach_(std::move(reach)) {}
    AutomationResult<std::string> text() override {
        if (!reach_.call() || !reach_.state->alive) {
            return element_gone();
        }
        if (reach_.state->text_error) {
            return std::unexpected(*reach_.state->text_error);
        }
        return reach_.state->value;
    }
    AutomationResult<std::size_t> character_count() override {
        if (!reach_.call() || !reach_.state->alive) {
            return element_gone();
        }
        if (reach_.state->text_error) {
            return std::unexpected(*reach_.state->text_error);
        }
        // unread_characters makes the count larger than the text that text() returns: 5 code
        // points and 3 unread ones give 8.
        return text_insertion::utf8_code_points(reach_.state->value).size() +
               reach_.state->unread_characters;
    }
    AutomationResult<text_insertion::Caret> caret() override {
        if (!reach_.call() || !reach_.state->alive) {
            return element_gone();
        }
        auto& field = *reach_.state;
        // With a count of 2, two reads still show the old caret and the third shows the new one,
        // leaving the count at -1. A negative count keeps a pending caret hidden. The count goes
        // down only while a caret is pending.
        if (field.pending_caret && field.caret_shows_after_reads >= 0 &&
            field.caret_shows_after_reads-- == 0) {
            field.caret = field.pending_caret;
            field.pending_caret.reset();
            field.selection = false;
        }
        // An unset caret stands for the end of the text. The cut to the length keeps a caret valid
        // after the text has become shorter.
        const auto length = text_insertion::utf8_code_points(field.value).size();
        return text_insertion::Caret{std::min(field.caret.value_or(length), length), length,
                                     field.selection && length > 0};
    }
    AutomationResult<void> set_caret(std::size_t position) override {
        if (!reach_.call() || !reach_.state->alive) {
            return element_gone();
        }
        if (reach_.state->set_caret_error) {
            return std::unexpected(*reach_.state->set_caret_error);
        }
        // Success is reported even when the caret will show only after later reads; until then
        // caret() gives the old place and any selection stays. The position is stored as given,
        // and caret() cuts it to the length.
        ++reach_.state->caret_sets;
        reach_.state->pending_caret = position;
        if (reach_.state->caret_shows_after_reads == 0) {
            reach_.state->caret = position;
            reach_.state->pending_caret.reset();
            reach_.state->selection = false;
        }
        return {};
    }

    // Defined below FakeElement, because it creates elements and needs the complete class.
    AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> embedded_objects()
        override;

  private:
    Reach reach_;
};

class FakeElement final : public text_insertion::Element {
  public:
    FakeElement(std::shared_ptr<FakeElementState> state, FakeAutomation& automation)
        : reach_{state, automation, automation.epoch()},
          state_(std::move(state)),
          automation_(automation) {}

    std::string identity() const override { return state_->id; }
    // Compares epochs only and is not counted as a call. identity() likewise needs no reachable
    // element.
    bool is_stale() const override { return reach_.stale(); }
    bool is_alive() override { return reach_.call() && state_->alive; }
    AutomationResult<int> control_type() override { return read(state_->control_type); }
    AutomationResult<std::string> name() override { return read(state_->name); }
    AutomationResult<std::string> class_name() override { return read(state_->class_name); }
    AutomationResult<bool> is_enabled() override { return read(state_->enabled); }
    AutomationResult<bool> is_editable() override { return read(state_->editable); }
    AutomationResult<text_insertion::Rect> bounding_rectangle() override {
        return read(state_->rect);
    }
    AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> value_pattern() override {
        if (!reach_.call() || !state_->alive) {
            return element_gone();
        }
        if (!state_->has_value_pattern) {
            return std::unexpected(
                AutomationError{"No such interface supported", text_insertion::kErrorNoInterface});
        }
        // The pattern inherits this element's epoch, so both go stale together.
        return std::make_unique<FakeValuePattern>(reach_);
    }
    AutomationResult<std::unique_ptr<text_insertion::TextPattern>> text_pattern() override {
        if (!reach_.call() || !state_->alive) {
            return element_gone();
        }
        if (!state_->has_text_pattern) {
            return std::unexpected(
                AutomationError{"No such interface supported", text_insertion::kErrorNoInterface});
        }
        return std::make_unique<FakeTextPattern>(reach_);
    }
    AutomationResult<void> set_focus() override {
        if (!reach_.call() || !state_->alive) {
            return element_gone();
        }
        if (state_->focus_error) {
            return std::unexpected(*state_->focus_error);
        }
        // Counts only requests that succeed. The focus() call after it also takes over the field's
        // window and raises the focus mark.
        ++state_->focus_calls;
        automation_.focus(state_);
        return {};
    }
    AutomationResult<bool> has_focus() override {
        if (!reach_.call() || !state_->alive) {
            return element_gone();
        }
        // Compares the state objects, not their ids: two fields with equal ids are still different
        // fields.
        return automation_.focused() == state_;
    }
    AutomationResult<bool> is_multi_line() override { return read(state_->multi_line); }
    AutomationResult<std::string> application() override { return read(state_->application); }
    AutomationResult<std::string> window_identity() override {
        return read(AutomationResult<std::string>(state_->window));
    }

  private:
    // Facts are stored as results, so a fact can carry an error of its own; that error is passed
    // on only while the element is reachable and alive.
    template <typename T>
    AutomationResult<T> read(const AutomationResult<T>& fact) {
        if (!reach_.call() || !state_->alive) {
            return element_gone();
        }
        return fact;
    }

    // Declared before state_, so it is initialized first: it copies the constructor's pointer
    // before state_ moves it away.
    Reach reach_;
    std::shared_ptr<FakeElementState> state_;
    FakeAutomation& automation_;
};

AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>>
FakeTextPattern::embedded_objects() {
    if (!reach_.call() || !reach_.state->alive) {
        return element_gone();
    }
    if (reach_.state->objects_error) {
        return std::unexpected(*reach_.state->objects_error);
    }
    std::vector<std::shared_ptr<text_insertion::Element>> objects;
    for (const auto& object : reach_.state->objects) {
        // New wrappers are made on each call, over the same states; compare identity() and not the
        // pointers.
        objects.push_back(std::make_shared<FakeElement>(object, reach_.automation));
    }
    return objects;
}

}  // namespace

std::shared_ptr<FakeElementState> make_field(std::string id, std::string value) {
    auto state = std::make_shared<FakeElementState>();
    state->id = std::move(id);
    state->value = std::move(value);
    return state;
}

AutomationResult<void> FakeAutomation::run_in_apartment(const std::function<void()>& work) {
    {
        // Released before the work runs, because the work calls back into methods that lock this
        // mutex. When the apartment cannot be reached, the work is skipped and the run is not
        // counted.
        std::lock_guard guard(mutex_);
        if (apartment_error_) {
            return std::unexpected(*apartment_error_);
        }
    }
    ++runs_;
    // Restored however `work` ends, so a throwing test step leaves no thread marked inside.
    // A nested run counts its calls with the outermost, which holds the thread.
    struct Inside {
        std::atomic<int>& most;
        // Keeps the former value: false for the outermost run, true for a nested one, which then
        // leaves the call count to the outer run.
        bool outer = std::exchange(in_apartment, true);
        ~Inside() {
            in_apartment = outer;
            if (!outer) {
                int seen = most.load();
                // Raises the shared maximum without a lock. A failed exchange reloads `seen`, so
                // the loop ends when this thread has stored its count or another has stored one at
                // least as high: 7 calls replace 5 but leave 9.
                while (calls_in_run > seen && !most.compare_exchange_weak(seen, calls_in_run)) {
                }
                calls_in_run = 0;
            }
        }
    } inside{most_in_run_};
    work();
    return {};
}

AutomationResult<std::shared_ptr<text_insertion::Element>> FakeAutomation::focused_element() {
    note_call();
    AutomationResult<std::shared_ptr<text_insertion::Element>> answer;
    std::function<void()> after;
    {
        std::lock_guard guard(mutex_);
        if (focused_) {
            answer = std::make_shared<FakeElement>(focused_, *this);
        } else {
            answer = std::unexpected(focus_error_);
        }
        // Taken out under the lock, so the step runs for one answer only.
        after = std::exchange(after_focus_answer_, nullptr);
    }
    // Runs after the answer is fixed and the mutex released: the step may move the focus, and the
    // caller still gets the element that had it before.
    if (after) {
        after();
    }
    return answer;
}

// Lets a caller see whether anything moved by comparing two marks. Focusing the same field again
// raises the mark too. Reading it is not counted as a call.
std::optional<std::uint64_t> FakeAutomation::focus_mark() {
    std::lock_guard guard(mutex_);
    if (apartment_error_) {
        return std::nullopt;
    }
    return mark_;
}

std::optional<std::string> FakeAutomation::foreground_window_title() {
    note_call();
    std::lock_guard guard(mutex_);
    return title_;
}

void FakeAutomation::focus(std::shared_ptr<FakeElementState> element) {
    std::lock_guard guard(mutex_);
    // Focusing nothing leaves the last window in place; activate_window() can set the window apart
    // from the field.
    if (element) {
        window_ = element->window;
    }
    focused_ = std::move(element);
    ++mark_;
}

void FakeAutomation::activate_window(std::optional<std::string> window,
                                     std::shared_ptr<FakeElementState> focused) {
    // Window and focus change under one lock with a single step of the mark, so no reader finds
    // the new window with the old focus.
    std::lock_guard guard(mutex_);
    window_ = std::move(window);
    focused_ = std::move(focused);
    ++mark_;
}

void FakeAutomation::fail_window(AutomationError error) {
    std::lock_guard guard(mutex_);
    window_error_ = std::move(error);
}

void FakeAutomation::fail_window_no_more() {
    std::lock_guard guard(mutex_);
    window_error_.reset();
}

AutomationResult<std::optional<std::string>> FakeAutomation::last_active_window() {
    note_call();
    std::lock_guard guard(mutex_);
    if (window_error_) {
        return std::unexpected(*window_error_);
    }
    return window_;
}

void FakeAutomation::after_next_focus_answer(std::function<void()> step) {
    std::lock_guard guard(mutex_);
    after_focus_answer_ = std::move(step);
}

// The error given here is what focused_element() answers from now on. The active window is left as
// it was.
void FakeAutomation::focus_nothing(AutomationError error) {
    std::lock_guard guard(mutex_);
    focused_.reset();
    focus_error_ = std::move(error);
    ++mark_;
}

// The focused state is kept, so the next focused_element() gives a fresh, reachable element over
// the same field.
void FakeAutomation::lose_elements() {
    std::lock_guard guard(mutex_);
    // A new connection knows nothing of the last one's focus.
    ++epoch_;
    ++mark_;
}

std::shared_ptr<FakeElementState> FakeAutomation::focused() const {
    std::lock_guard guard(mutex_);
    return focused_;
}

void FakeAutomation::set_window_title(std::optional<std::string> title) {
    std::lock_guard guard(mutex_);
    title_ = std::move(title);
}

void FakeAutomation::fail_apartment(AutomationError error) {
    std::lock_guard guard(mutex_);
    apartment_error_ = std::move(error);
}

void FakeAutomation::reach_apartment_again() {
    std::lock_guard guard(mutex_);
    apartment_error_.reset();
}

// Counts go to the calling thread's current run, or to the outside count when the thread is in
// none.
void FakeAutomation::note_call() {
    if (!in_apartment) {
        ++outside_;
    } else {
        ++calls_in_run;
    }
}

// Gives the reason for refusing a key, or nothing when it may pass. Window 0 means no restriction.
// With a window kept, having no focused field refuses too. press() and type_character() call it
// with the mutex held.
std::optional<std::string> FakeKeyboard::held_back() const {
    if (kept_window_ == 0) {
        return std::nullopt;
    }
    auto target = automation_.focused();
    if (target && target->x_window == kept_window_) {
        return std::nullopt;
    }
    return "the input focus moved to '" + (target ? target->window_title : "another window") + "'";
}

std::expected<text_insertion::FocusedWindow, std::string> FakeKeyboard::input_focus() {
    auto target = automation_.focused();
    if (!target) {
        return text_insertion::FocusedWindow{};
    }
    return text_insertion::FocusedWindow{target->x_window, target->window_title};
}

std::expected<void, std::string> FakeKeyboard::keep_keys_to(std::uint64_t window) {
    std::lock_guard guard(mutex_);
    kept_window_ = window;
    return {};
}

// A refused press leaves no event. Space, Enter and Tab insert nothing here, since their text
// lands on release.
std::expected<void, std::string> FakeKeyboard::press(Key key) {
    std::lock_guard guard(mutex_);
    if (auto refused = held_back()) {
        return std::unexpected(*refused);
    }
    events_.push_back("press " + std::string(key_name(key)));
    if (key == Key::Control) {
        control_ = true;
    } else if (key == Key::End && control_) {
        // Control+End: an unset caret means the end of the text, so clearing it moves there, and
        // it keeps following the end as text grows.
        if (auto target = automation_.focused(); target && target->alive) {
            target->caret.reset();
            target->selection = false;
        }
    }
    return {};
}

// Not subject to held_back(): a key pressed before the focus moved can still go up. Its text then
// lands in whatever field has the focus at that moment.
std::expected<void, std::string> FakeKeyboard::release(Key key) {
    std::function<void(int)> after;
    {
        std::lock_guard guard(mutex_);
        events_.push_back("release " + std::string(key_name(key)));
        if (key == Key::Control) {
            control_ = false;
            return {};
        }
        if (key == Key::Space) {
            insert_at_focused_caret(" ");
        } else if (key == Key::Enter) {
            insert_at_focused_caret("\n");
        } else if (key == Key::Tab) {
            insert_at_focused_caret("\t");
        } else {
            return {};
        }
        after = after_key_;
    }
    // Called without the mutex, so the step may use the keyboard itself. These keys do not raise
    // typed_, so the step gets the number of characters typed so far.
    if (after) {
        after(typed_);
    }
    return {};
}

std::expected<void, std::string> FakeKeyboard::type_character(char32_t character) {
    std::function<void(int)> after;
    {
        std::lock_guard guard(mutex_);
        const auto text = text_insertion::utf8_encode(character);
        // Checked before the focus, so a character without a key gives this error even when the
        // focus has moved too. Neither refusal is recorded as an event.
        if (refused_.contains(character)) {
            return std::unexpected("No key produces " + text);
        }
        if (auto refused = held_back()) {
            return std::unexpected(*refused);
        }
        // Records the character asked for, not the one that lands: under a held Shift, "a" is
        // logged as "type a" but inserted as "A".
        events_.push_back("type " + text);
        // A held Shift turns letters to upper case, as on a desktop.
        const char32_t landed = shift_ && character < 0x10000
                                    ? static_cast<char32_t>(std::towupper(character))
                                    : character;
        // Raised even if the insertion below finds no living field and drops the text.
        ++typed_;
        insert_at_focused_caret(text_insertion::utf8_encode(landed));
        after = after_key_;
    }
    if (after) {
        after(typed_);
    }
    return {};
}

std::expected<void, std::string> FakeKeyboard::can_reach_focus() {
    std::lock_guard guard(mutex_);
    if (unreachable_) {
        return std::unexpected(*unreachable_);
    }
    return {};
}

std::expected<bool, std::string> FakeKeyboard::modifiers_held() {
    std::lock_guard guard(mutex_);
    // After hold_shift(2), two checks answer true and the third lets Shift go and answers false. A
    // negative number holds it until release_modifiers().
    if (shift_ && shift_checks_ >= 0 && shift_checks_-- == 0) {
        shift_ = false;
    }
    return shift_;
}

std::expected<void, std::string> FakeKeyboard::release_modifiers() {
    std::lock_guard guard(mutex_);
    events_.push_back("release modifiers");
    shift_ = false;
    return {};
}

void FakeKeyboard::hold_shift(int checks) {
    std::lock_guard guard(mutex_);
    shift_ = true;
    shift_checks_ = checks;
}

// Starts the count afresh, so the step gets 1 after the next character typed.
void FakeKeyboard::after_each_key(std::function<void(int)> step) {
    std::lock_guard guard(mutex_);
    after_key_ = std::move(step);
    typed_ = 0;
}

void FakeKeyboard::reach_nothing(std::string reason) {
    std::lock_guard guard(mutex_);
    unreachable_ = std::move(reason);
}

std::vector<std::string> FakeKeyboard::events() const {
    std::lock_guard guard(mutex_);
    return events_;
}

void FakeKeyboard::insert_at_focused_caret(std::string_view text) {
    auto target = automation_.focused();
    // The key is dropped without an error, so the caller still gets success and can notice only by
    // reading the text.
    if (lost_ || !target || !target->alive) {
        return;
    }
    // An editor whose text ends in paragraphs takes keys in its last one; Enter starts a new
    // paragraph, and a blank that ended the old one turns into a no-break space, as browsers'
    // editors do.
    static constexpr std::string_view kObject = "\xEF\xBF\xBC";
    // Goes down through the last embedded object until it reaches one that does not itself end in
    // an object; typed text goes there.
    while (target->value.ends_with(kObject) && !target->objects.empty()) {
        auto& last = target->objects.back();
        // Enter adds a paragraph only at the innermost level; while the last object ends in an
        // object of its own, the loop goes down first.
        if (!(last->value.ends_with(kObject) && !last->objects.empty()) && text == "\n") {
            if (last->value.ends_with(' ')) {
                // The one-byte blank becomes the two UTF-8 bytes C2 A0, so the paragraph grows by
                // a byte but keeps its number of code points.
                last->value.back() = '\xC2';
                last->value += '\xA0';
            }
            // Numbered by its place: with one paragraph present, the new id ends in "paragraph 2".
            target->objects.push_back(make_field(target->id + " paragraph " +
                                                 std::to_string(target->objects.size() + 1)));
            target->objects.back()->class_name = std::string("paragraph");
            // One object character goes with each added paragraph. The value must end in one for
            // the next key to find its way into the new paragraph.
            target->value += kObject;
            return;
        }
        target = last;
    }
    if (target->selection) {
        // A key replaces what is selected.
        target->value.clear();
        // The selection covers the whole value, so nothing of it remains and the caret goes back
        // to following the end.
        target->selection = false;
        target->caret.reset();
    }
    auto points = text_insertion::utf8_code_points(target->value);
    const auto at = std::min(target->caret.value_or(points.size()), points.size());
    const auto typed = text_insertion::utf8_code_points(text);
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), typed.begin(), typed.end());
    target->value.clear();
    for (const char32_t c : points) {
        target->value += text_insertion::utf8_encode(c);
    }
    // Only a caret set explicitly is moved: at 2 in "abcd", typing "x" gives "abxcd" and caret 3.
    // An unset one already stands for the end.
    if (target->caret) {
        *target->caret = at + typed.size();
    }
}

}  // namespace velmora::fakes
