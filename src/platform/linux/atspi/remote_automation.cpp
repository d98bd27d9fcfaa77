/*
 * Carries accessibility and keyboard calls to a helper process as JSON requests and turns its
 * answers back into typed results. Automation, element, pattern and keyboard objects build a
 * request and pass it to the shared HelperConnection, which sends it under one mutex and waits for
 * the answer. A failed exchange ends the helper, and a later request that names no generation may
 * start another. Elements carry the generation that issued them, so their numbers never reach a
 * different helper. Dropped elements queue their numbers, which travel with a later request.
 */
#include "platform/linux/atspi/remote_automation.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "common/logging.h"
#include "platform/linux/atspi/focus_notices.h"
#include "platform/linux/atspi/helper_requests.h"

namespace velmora::platform::atspi {
namespace {

using nlohmann::json;
using text_insertion::kErrorElementNotAvailable;
using text_insertion::kErrorFail;

json request_for(HelperRequest request, json arguments = json::object()) {
    arguments["op"] = request_name(request);
    return arguments;
}

std::shared_ptr<spdlog::logger> helper_log() {
    return logging::logger("velmora_lib::atspi_helper");
}

AutomationError not_running() {
    return AutomationError{kHelperNotRunning, kErrorFail};
}

// The request went out; what it did is not known.
AutomationError lost_the_call() {
    return AutomationError{kHelperLostTheCall, kErrorFail, true};
}

AutomationError malformed_answer() {
    return AutomationError{"The accessibility helper answered out of form", kErrorFail};
}

// The typed value of an answer.
template <typename T>
AutomationResult<T> value_of(AutomationResult<HelperConnection::Reply> reply) {
    // Three outcomes are told apart: the exchange itself failed, the helper refused, or it
    // answered. A refusal keeps the helper's own error.
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    const auto& answer = reply->answer;
    if (answer.kind == DecodedAnswer::Kind::Error) {
        return std::unexpected(answer.error);
    }
    // A KeyError ends up here too and is reported as out of form, since it has no typed value;
    // calls that can be answered with one go through RemoteKeyboard::send, which keeps its text.
    if (answer.kind != DecodedAnswer::Kind::Ok) {
        return std::unexpected(malformed_answer());
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else if constexpr (std::is_same_v<T, json>) {
        return answer.value;
    } else if constexpr (std::is_same_v<T, text_insertion::Rect>) {
        if (auto rect = rect_from_json(answer.value)) {
            return *rect;
        }
        return std::unexpected(malformed_answer());
    } else if constexpr (std::is_same_v<T, text_insertion::Caret>) {
        if (auto caret = caret_from_json(answer.value)) {
            return *caret;
        }
        return std::unexpected(malformed_answer());
    } else {
        // The JSON type is checked first because get<T>() throws on a mismatch. The bool case has
        // to come before the unsigned one, as is_unsigned_v holds for bool as well. For a count, 5
        // passes while -1 and 5.0 are refused.
        const bool fits = std::is_same_v<T, bool>          ? answer.value.is_boolean()
                          : std::is_same_v<T, std::string> ? answer.value.is_string()
                          : std::is_unsigned_v<T>          ? answer.value.is_number_unsigned()
                                                           : answer.value.is_number_integer();
        if (!fits) {
            return std::unexpected(malformed_answer());
        }
        return answer.value.get<T>();
    }
}

// An element the helper holds under a number, for the helper generation that handed it out.
class RemoteElement final : public text_insertion::Element,
                            public std::enable_shared_from_this<RemoteElement> {
  public:
    RemoteElement(std::shared_ptr<HelperConnection> connection, std::uint64_t handle,
                  std::uint64_t generation, std::string identity)
        : connection_(std::move(connection)),
          handle_(handle),
          generation_(generation),
          identity_(std::move(identity)) {}
    // Queues the number without sending anything, so dropping the last reference does not wait
    // behind a request under way. The shared pointer keeps the connection alive until this has
    // run.
    ~RemoteElement() override { connection_->release(handle_, generation_); }

    std::string identity() const override { return identity_; }
    // Generations count from 1 and the running one is 0 while the helper is down, so an element is
    // stale from the helper's end on, not just after the next start.
    bool is_stale() const override { return connection_->running_generation() != generation_; }
    // A request that fails for whatever reason, a lost answer included, counts as not alive.
    bool is_alive() override { return ask<bool>(HelperRequest::ElementIsAlive).value_or(false); }
    AutomationResult<int> control_type() override {
        return ask<int>(HelperRequest::ElementControlType);
    }
    AutomationResult<std::string> name() override {
        return ask<std::string>(HelperRequest::ElementName);
    }
    AutomationResult<std::string> class_name() override {
        return ask<std::string>(HelperRequest::ElementClassName);
    }
    AutomationResult<bool> is_enabled() override {
        return ask<bool>(HelperRequest::ElementIsEnabled);
    }
    AutomationResult<bool> is_editable() override {
        return ask<bool>(HelperRequest::ElementIsEditable);
    }
    AutomationResult<text_insertion::Rect> bounding_rectangle() override {
        return ask<text_insertion::Rect>(HelperRequest::ElementBoundingRectangle);
    }
    AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> value_pattern() override;
    AutomationResult<std::unique_ptr<text_insertion::TextPattern>> text_pattern() override;
    AutomationResult<void> set_focus() override {
        return ask<void>(HelperRequest::ElementSetFocus);
    }
    AutomationResult<bool> has_focus() override {
        return ask<bool>(HelperRequest::ElementHasFocus);
    }
    AutomationResult<bool> is_multi_line() override {
        return ask<bool>(HelperRequest::ElementIsMultiLine);
    }
    AutomationResult<std::string> application() override {
        return ask<std::string>(HelperRequest::ElementApplication);
    }
    AutomationResult<std::string> window_identity() override {
        return ask<std::string>(HelperRequest::ElementWindow);
    }

    template <typename T>
    AutomationResult<T> ask(HelperRequest op, json arguments = json::object()) {
        // The operation and element number are written over whatever the arguments hold under
        // those keys. Passing the generation makes the connection refuse the call if another
        // helper has taken over, where the same number could mean a different element.
        arguments["op"] = request_name(op);
        arguments["element"] = handle_;
        return value_of<T>(connection_->request(std::move(arguments), generation_));
    }
    // Elements the helper handed out in answer to this one's request, as {handle, identity}.
    AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> ask_elements(
        HelperRequest op);

  private:
    std::shared_ptr<HelperConnection> connection_;
    std::uint64_t handle_;
    std::uint64_t generation_;
    std::string identity_;
};

// Has no number of its own in the helper: its calls go out under the element's number. Holding the
// element keeps that number from being released while the pattern is in use.
class RemoteValuePattern final : public text_insertion::ValuePattern {
  public:
    explicit RemoteValuePattern(std::shared_ptr<RemoteElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::string> value() override {
        return element_->ask<std::string>(HelperRequest::ValueGet);
    }
    AutomationResult<void> set_value(const std::string& value) override {
        return element_->ask<void>(HelperRequest::ValueSet, json{{"value", value}});
    }
    AutomationResult<bool> is_read_only() override {
        return element_->ask<bool>(HelperRequest::ValueIsReadOnly);
    }
    AutomationResult<void> insert_text(std::size_t position, const std::string& text) override {
        return element_->ask<void>(HelperRequest::ValueInsert,
                                   json{{"position", position}, {"text", text}});
    }

  private:
    std::shared_ptr<RemoteElement> element_;
};

class RemoteTextPattern final : public text_insertion::TextPattern {
  public:
    explicit RemoteTextPattern(std::shared_ptr<RemoteElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::string> text() override {
        return element_->ask<std::string>(HelperRequest::TextText);
    }
    AutomationResult<std::size_t> character_count() override {
        return element_->ask<std::size_t>(HelperRequest::TextCharacterCount);
    }
    AutomationResult<text_insertion::Caret> caret() override {
        return element_->ask<text_insertion::Caret>(HelperRequest::TextCaret);
    }
    AutomationResult<void> set_caret(std::size_t position) override {
        return element_->ask<void>(HelperRequest::TextSetCaret, json{{"position", position}});
    }
    AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> embedded_objects()
        override {
        return element_->ask_elements(HelperRequest::TextEmbeddedObjects);
    }

  private:
    std::shared_ptr<RemoteElement> element_;
};

AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> RemoteElement::ask_elements(
    HelperRequest op) {
    auto found = ask<json>(op);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    if (!found->is_array()) {
        return std::unexpected(malformed_answer());
    }
    // Each is held in the helper under its number from now on: every one is taken, so each
    // is handed back when it goes, whatever the others hold.
    std::vector<std::shared_ptr<text_insertion::Element>> elements;
    bool well_formed = true;
    for (const auto& entry : *found) {
        // For an entry that is not an object both iterators are end(), so the test below rejects
        // it before either is dereferenced.
        const auto handle = entry.is_object() ? entry.find("handle") : entry.end();
        const auto identity = entry.is_object() ? entry.find("identity") : entry.end();
        if (handle == entry.end() || !handle->is_number_unsigned() || identity == entry.end() ||
            !identity->is_string()) {
            well_formed = false;
            continue;
        }
        // This element's generation is right for the new ones too: the request was answered only
        // because that generation was still the running one.
        elements.push_back(std::make_shared<RemoteElement>(
            connection_, handle->get<std::uint64_t>(), generation_, identity->get<std::string>()));
    }
    // The error drops the elements built so far, and their destructors queue the numbers. With
    // three entries and the second malformed, the caller gets an error and the other two numbers
    // are released.
    if (!well_formed) {
        return std::unexpected(malformed_answer());
    }
    return elements;
}

AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> RemoteElement::value_pattern() {
    // The answer carries no value: success alone says that the element offers the pattern. The
    // pattern then shares this element through shared_from_this(), which needs the element to be
    // owned by a shared_ptr, as those made here with make_shared are.
    if (auto offered = ask<void>(HelperRequest::ElementValuePattern); !offered) {
        return std::unexpected(std::move(offered.error()));
    }
    return std::make_unique<RemoteValuePattern>(shared_from_this());
}

AutomationResult<std::unique_ptr<text_insertion::TextPattern>> RemoteElement::text_pattern() {
    if (auto offered = ask<void>(HelperRequest::ElementTextPattern); !offered) {
        return std::unexpected(std::move(offered.error()));
    }
    return std::make_unique<RemoteTextPattern>(shared_from_this());
}

}  // namespace

HelperConnection::HelperConnection(HelperSettings settings)
    : settings_(std::move(settings)),
      // Without it a shut-down still ends every wait for a start; an answer's wait keeps its
      // bound.
      stopped_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      restarts_(settings_.restart_limits) {
    // Started right away: the helper connects to the bus while the program starts.
    std::lock_guard lock(mutex_);
    // A failed start is logged but not reported to the creator: the connection exists without a
    // helper, and a later request tries again when the restart policy permits.
    start_locked();
}

HelperConnection::~HelperConnection() {
    // Nothing is under way any more: the helper is given its time to leave and reaped.
    std::lock_guard lock(mutex_);
    // After shut_down the link is already gone, so this ends and waits for nothing.
    end_locked(std::chrono::milliseconds(500));
}

void HelperConnection::shut_down() {
    // Both signals come before the mutex is taken, because a request holds it for its whole round
    // trip. The stop request wakes a wait for a start, the event descriptor a wait on the socket.
    // Locking first would leave the shut-down waiting for that request's bound, 4000 ms by default
    // and 9000 ms for a helper that has not answered yet.
    stopping_.request_stop();
    if (stopped_.valid()) {
        const std::uint64_t one = 1;
        (void)!::write(stopped_.get(), &one, sizeof one);
    }
    // Taken once the request under way has given up.
    std::lock_guard lock(mutex_);
    let_go_locked();
}

void HelperConnection::start_when_due(std::unique_lock<std::mutex>& lock) {
    // Woken when the start is due: another request may have made it, or made one that failed
    // and put the next further off, meanwhile.
    while (!link_ && !stopping_.stop_requested()) {
        // Rounded up so that the sleep does not end before the start is due: 0.3 ms left becomes 1
        // ms, where truncation would give 0 and start too early. With no death or limit to wait
        // for, the due time is the clock's epoch and the difference is normally far below zero.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(restarts_.next_start() -
                                                                       settings_.clock->now());
        // With the default limits, a request arriving right after a third silent death waits the
        // full 2000 ms, but after a fourth the 4000 ms exceed the bound and it fails at once. The
        // start limit can put the time off further.
        if (wait > settings_.start_wait) {
            // Logs just the first request turned away; start_locked clears the flag, so the next
            // time down is logged again.
            if (!std::exchange(told_down_, true)) {
                helper_log()->warn("The accessibility helper is down; next start in {} ms",
                                   wait.count());
            }
            return;
        }
        if (wait.count() <= 0) {
            start_locked();
            return;
        }
        // Without the lock: other requests, and the shut-down, do not queue behind the wait.
        lock.unlock();
        const bool due = settings_.clock->sleep_for(wait, stopping_.get_token());
        // Taken back before the result is looked at, since the caller goes on to read link_ under
        // this lock on either outcome.
        lock.lock();
        if (!due) {
            return;
        }
    }
}

// Needs mutex_ held and no link present. Success shows as link_ being set; on failure it stays
// empty and the callers check for that.
void HelperConnection::start_locked() {
    answered_ = false;
    told_down_ = false;
    {
        // Numbers of the last generation mean nothing to the new helper.
        std::lock_guard releases(release_mutex_);
        // Raised even if the start then fails, so a number may be skipped but is not used for two
        // helpers.
        ++generation_;
        released_.clear();
    }
    // Recorded before the attempt, so that failed starts also count towards the limit per window.
    restarts_.started(settings_.clock->now());
    auto started = settings_.start();
    if (!started) {
        // A failed start counts as a silent death, which lengthens the backoff just as a helper
        // that ended without answering does.
        restarts_.died(settings_.clock->now(), false);
        helper_log()->error("The accessibility helper did not start: {}", started.error());
        return;
    }
    link_ = std::move(*started);
    // Published after the link exists, so a failed start leaves it at 0 and elements keep
    // reporting themselves stale.
    running_generation_ = generation_;
    {
        // Whatever the last helper knew of the focus, this one has to be asked.
        std::lock_guard notices(notice_mutex_);
        notices_ = link_->focus_notices();
        // Makes a mark taken under the previous helper differ from the next one, even if no notice
        // arrived in between.
        ++focus_changes_;
    }
    helper_log()->info("Accessibility helper started (generation {})", generation_);
}

// Needs mutex_ held and may be called without a link. The generation and the notice descriptor are
// cleared before the link goes, so that unlocked readers see the helper as down and focus_mark
// cannot read a descriptor the link may have closed.
void HelperConnection::end_locked(std::chrono::milliseconds grace) {
    running_generation_ = 0;
    {
        std::lock_guard notices(notice_mutex_);
        notices_ = -1;
    }
    if (link_) {
        link_->end(grace);
        link_.reset();
    }
}

// Same order as end_locked, but the helper is let go instead of ended within a grace time, so a
// shut-down is not held up by it.
void HelperConnection::let_go_locked() {
    running_generation_ = 0;
    {
        std::lock_guard notices(notice_mutex_);
        notices_ = -1;
    }
    if (link_) {
        link_->let_go();
        link_.reset();
    }
}

std::optional<std::uint64_t> HelperConnection::focus_mark() {
    std::lock_guard lock(notice_mutex_);
    if (notices_ < 0) {
        return std::nullopt;
    }
    // Reading the notices here means the mark is brought up to date by whoever asks for it.
    // Several notices drained by one call raise it by one: the mark is for comparing, not for
    // counting focus changes.
    switch (drain_focus_notices(notices_)) {
        case FocusNotices::None:
            break;
        case FocusNotices::Some:
            ++focus_changes_;
            break;
        case FocusNotices::Ended:
            // Stays off until the next start sets a new descriptor. The link is left alone, as
            // ending it needs mutex_, which this method must not wait for.
            notices_ = -1;
            return std::nullopt;
    }
    return focus_changes_;
}

void HelperConnection::release(std::uint64_t handle, std::uint64_t generation) {
    std::lock_guard lock(release_mutex_);
    // generation_ may be read under the release lock alone: it changes only with both held.
    if (generation == generation_) {
        released_.push_back(handle);
    }
}

AutomationResult<HelperConnection::Reply> HelperConnection::request(
    json request, std::optional<std::uint64_t> generation) {
    // Held until the return, apart from the wait for a start, so that one request's answer cannot
    // be read by another caller.
    std::unique_lock lock(mutex_);
    // An element's request goes to its own helper only; any other starts a dead one again.
    if (!link_ && !generation) {
        start_when_due(lock);
    }
    // Comes before the generation check, so an old element's request reports that the helper is
    // not running while it is down, and that the element is not available once another helper is
    // up.
    if (!link_ || stopping_.stop_requested()) {
        return std::unexpected(not_running());
    }
    if (generation && *generation != generation_) {
        return std::unexpected(AutomationError{"Element not available", kErrorElementNotAvailable});
    }
    {
        std::lock_guard releases(release_mutex_);
        if (!released_.empty()) {
            // Taken after the checks above, so a refused request leaves the queue as it was. If
            // sending fails, nothing has to be put back: the helper is dropped, and its numbers
            // with it.
            request["release"] = std::exchange(released_, {});
        }
    }
    // One deadline covers both sending and reading. With the defaults it is 9000 ms until a helper
    // has answered for the first time and 4000 ms after that.
    auto bound = settings_.call_bound;
    if (!answered_) {
        bound += settings_.start_allowance;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const int socket = link_->socket();
    const auto op = request.value("op", std::string());
    // The replace handler turns invalid UTF-8 in a text into replacement characters; the default
    // handler would throw out of the request.
    auto sent = write_frame(socket, request.dump(-1, ' ', false, json::error_handler_t::replace),
                            deadline, stopped_.get());
    // A failed send is carried on as the frame's failure, so the checks below handle both
    // directions, while `sent` still tells whether the request got out.
    std::expected<std::string, FrameFailure> frame =
        sent ? read_frame(socket, deadline, stopped_.get()) : std::unexpected(sent.error());
    DecodedAnswer answer;
    if (frame) {
        // Parsing with exceptions off yields a discarded value for text that is not JSON, so bad
        // input reaches decode_answer instead of throwing.
        answer = decode_answer(json::parse(*frame, nullptr, false));
    }
    // Handled apart from real failures so that no death is recorded and the helper is not waited
    // for.
    if (!frame && frame.error() == FrameFailure::Stopped) {
        // Not the helper's fault: it goes with the connection, half a frame on its socket.
        helper_log()->info(
            "The accessibility helper's answer to {} is not awaited: the program is ending", op);
        let_go_locked();
        return std::unexpected(sent ? lost_the_call() : not_running());
    }
    if (!frame || answer.kind == DecodedAnswer::Kind::Malformed) {
        helper_log()->error("The accessibility helper failed on {} ({}); it is stopped", op,
                            frame ? "an answer out of form" : describe(frame.error()));
        // The helper cannot be kept after a failure: a late answer would be taken for the next
        // request's, and a partly read frame leaves no known place to go on from. Its death is
        // recorded with whether it had ever answered, which decides between a backoff and an
        // immediate restart.
        restarts_.died(settings_.clock->now(), answered_);
        end_locked(std::chrono::milliseconds(0));
        // A request that never got out was not made; one that did may have been.
        return std::unexpected(sent ? lost_the_call() : not_running());
    }
    // An error answer counts too: the helper proved that it is up, so the start allowance ends and
    // a later death resets the silent count.
    answered_ = true;
    // Read while the lock is still held, so it names the helper that gave this answer even if
    // another thread brings about a restart right after.
    return Reply{std::move(answer), generation_};
}

AutomationResult<void> RemoteAutomation::run_in_apartment(const std::function<void()>& work) {
    // This first request starts a helper if none runs and one is due. If it fails, the work is not
    // run at all.
    if (auto entered = value_of<void>(connection_->request(request_for(HelperRequest::Apartment)));
        !entered) {
        return entered;
    }
    // No lock is held here, because the work's own requests take the connection's mutex. Failures
    // inside the work are not reflected in the result.
    work();
    return {};
}

AutomationResult<std::shared_ptr<text_insertion::Element>> RemoteAutomation::focused_element() {
    auto reply = connection_->request(request_for(HelperRequest::FocusedElement));
    // Read before the reply is moved from. The 0 goes unused, as a failed reply returns just
    // below.
    const auto generation = reply ? reply->generation : 0;
    auto found = value_of<json>(std::move(reply));
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    // On a value that is not an object, such as null or an array, find gives end(), so such an
    // answer is refused as malformed.
    const auto handle = found->find("handle");
    const auto identity = found->find("identity");
    if (handle == found->end() || !handle->is_number_unsigned() || identity == found->end() ||
        !identity->is_string()) {
        return std::unexpected(malformed_answer());
    }
    return std::make_shared<RemoteElement>(connection_, handle->get<std::uint64_t>(), generation,
                                           identity->get<std::string>());
}

std::optional<std::string> RemoteAutomation::foreground_window_title() {
    auto title =
        value_of<json>(connection_->request(request_for(HelperRequest::ForegroundWindowTitle)));
    // A failed request and an answer without a string look the same to the caller: no title.
    if (!title || !title->is_string()) {
        return std::nullopt;
    }
    return title->get<std::string>();
}

AutomationResult<std::optional<std::string>> RemoteAutomation::last_active_window() {
    auto window =
        value_of<json>(connection_->request(request_for(HelperRequest::LastActiveWindow)));
    if (!window) {
        return std::unexpected(std::move(window.error()));
    }
    // Null is a proper answer, that there is no such window. It is returned as a success holding
    // an empty optional, apart from the error cases.
    if (window->is_null()) {
        return std::nullopt;
    }
    if (!window->is_string()) {
        return std::unexpected(malformed_answer());
    }
    return window->get<std::string>();
}

// Serves the keyboard calls that return no value. Failures become plain text here, so callers
// cannot tell by an error code whether a lost key press may have been made.
std::expected<void, std::string> RemoteKeyboard::send(json request) {
    auto reply = connection_->request(std::move(request));
    if (!reply) {
        return std::unexpected(text_insertion::error_text(reply.error()));
    }
    switch (reply->answer.kind) {
        case DecodedAnswer::Kind::Ok:
            return {};
        case DecodedAnswer::Kind::KeyError:
            return std::unexpected(reply->answer.key_error);
        case DecodedAnswer::Kind::Error:
            return std::unexpected(text_insertion::error_text(reply->answer.error));
        // The connection already turns a malformed answer into a failed request; the case keeps
        // the switch complete and falls through to the same kind of error.
        case DecodedAnswer::Kind::Malformed:
            break;
    }
    return std::unexpected(text_insertion::error_text(malformed_answer()));
}

std::expected<void, std::string> RemoteKeyboard::press(text_insertion::Key key) {
    return send(
        request_for(HelperRequest::KeyboardPress, json{{"key", text_insertion::key_name(key)}}));
}

std::expected<void, std::string> RemoteKeyboard::release(text_insertion::Key key) {
    return send(
        request_for(HelperRequest::KeyboardRelease, json{{"key", text_insertion::key_name(key)}}));
}

std::expected<void, std::string> RemoteKeyboard::type_character(char32_t character) {
    // Sent as the code point's number, not as text: U+1F600 goes out as 128512.
    return send(request_for(HelperRequest::KeyboardTypeCharacter,
                            json{{"character", static_cast<std::uint32_t>(character)}}));
}

std::expected<void, std::string> RemoteKeyboard::can_reach_focus() {
    return send(request_for(HelperRequest::KeyboardCanReachFocus));
}

std::expected<bool, std::string> RemoteKeyboard::modifiers_held() {
    // Reads through value_of because send passes on success or failure but no value.
    auto held =
        value_of<bool>(connection_->request(request_for(HelperRequest::KeyboardModifiersHeld)));
    if (!held) {
        return std::unexpected(text_insertion::error_text(held.error()));
    }
    return *held;
}

std::expected<void, std::string> RemoteKeyboard::release_modifiers() {
    return send(request_for(HelperRequest::KeyboardReleaseModifiers));
}

std::expected<text_insertion::FocusedWindow, std::string> RemoteKeyboard::input_focus() {
    auto focus =
        value_of<json>(connection_->request(request_for(HelperRequest::KeyboardInputFocus)));
    if (!focus) {
        return std::unexpected(text_insertion::error_text(focus.error()));
    }
    const auto window = focus->find("window");
    const auto title = focus->find("title");
    // Both fields must be present and of the right type, or the whole answer is refused. An empty
    // title is accepted. The window is a plain number and, unlike an element, is not released
    // afterwards.
    if (window == focus->end() || !window->is_number_unsigned() || title == focus->end() ||
        !title->is_string()) {
        return std::unexpected(text_insertion::error_text(malformed_answer()));
    }
    return text_insertion::FocusedWindow{window->get<std::uint64_t>(), title->get<std::string>()};
}

std::expected<void, std::string> RemoteKeyboard::keep_keys_to(std::uint64_t window) {
    return send(request_for(HelperRequest::KeyboardKeepKeysTo, json{{"window", window}}));
}

}  // namespace velmora::platform::atspi
