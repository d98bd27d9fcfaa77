#include "platform/linux/atspi/remote_automation.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "common/logging.h"
#include "platform/linux/atspi/focus_notices.h"

namespace velmora::platform::atspi {
namespace {

using nlohmann::json;
using text_insertion::kErrorElementNotAvailable;
using text_insertion::kErrorFail;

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
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    const auto& answer = reply->answer;
    if (answer.kind == DecodedAnswer::Kind::Error) {
        return std::unexpected(answer.error);
    }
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
        const bool fits = std::is_same_v<T, bool>          ? answer.value.is_boolean()
                          : std::is_same_v<T, std::string> ? answer.value.is_string()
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
    ~RemoteElement() override { connection_->release(handle_, generation_); }

    std::string identity() const override { return identity_; }
    bool is_stale() const override { return connection_->running_generation() != generation_; }
    bool is_alive() override { return ask<bool>("element.is_alive").value_or(false); }
    AutomationResult<int> control_type() override { return ask<int>("element.control_type"); }
    AutomationResult<std::string> name() override { return ask<std::string>("element.name"); }
    AutomationResult<std::string> class_name() override {
        return ask<std::string>("element.class_name");
    }
    AutomationResult<bool> is_enabled() override { return ask<bool>("element.is_enabled"); }
    AutomationResult<text_insertion::Rect> bounding_rectangle() override {
        return ask<text_insertion::Rect>("element.bounding_rectangle");
    }
    AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> value_pattern() override;
    AutomationResult<std::unique_ptr<text_insertion::TextPattern>> text_pattern() override;
    AutomationResult<void> set_focus() override { return ask<void>("element.set_focus"); }
    AutomationResult<bool> has_focus() override { return ask<bool>("element.has_focus"); }
    AutomationResult<bool> is_multi_line() override { return ask<bool>("element.is_multi_line"); }
    AutomationResult<std::string> window_identity() override {
        return ask<std::string>("element.window");
    }

    template <typename T>
    AutomationResult<T> ask(const char* op, json arguments = json::object()) {
        arguments["op"] = op;
        arguments["element"] = handle_;
        return value_of<T>(connection_->request(std::move(arguments), generation_));
    }

  private:
    std::shared_ptr<HelperConnection> connection_;
    std::uint64_t handle_;
    std::uint64_t generation_;
    std::string identity_;
};

class RemoteValuePattern final : public text_insertion::ValuePattern {
  public:
    explicit RemoteValuePattern(std::shared_ptr<RemoteElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::string> value() override {
        return element_->ask<std::string>("value.get");
    }
    AutomationResult<void> set_value(const std::string& value) override {
        return element_->ask<void>("value.set", json{{"value", value}});
    }
    AutomationResult<bool> is_read_only() override {
        return element_->ask<bool>("value.is_read_only");
    }
    AutomationResult<void> insert_text(std::size_t position, const std::string& text) override {
        return element_->ask<void>("value.insert", json{{"position", position}, {"text", text}});
    }

  private:
    std::shared_ptr<RemoteElement> element_;
};

class RemoteTextRange final : public text_insertion::TextRange {
  public:
    explicit RemoteTextRange(std::shared_ptr<RemoteElement> element)
        : element_(std::move(element)) {}
    AutomationResult<void> select() override { return element_->ask<void>("range.select"); }

  private:
    std::shared_ptr<RemoteElement> element_;
};

class RemoteTextPattern final : public text_insertion::TextPattern {
  public:
    explicit RemoteTextPattern(std::shared_ptr<RemoteElement> element)
        : element_(std::move(element)) {}
    AutomationResult<std::unique_ptr<text_insertion::TextRange>> document_range() override {
        if (auto taken = element_->ask<void>("text.document_range"); !taken) {
            return std::unexpected(std::move(taken.error()));
        }
        return std::make_unique<RemoteTextRange>(element_);
    }
    AutomationResult<std::string> text() override {
        return element_->ask<std::string>("text.text");
    }
    AutomationResult<text_insertion::Caret> caret() override {
        return element_->ask<text_insertion::Caret>("text.caret");
    }
    AutomationResult<void> set_caret(std::size_t position) override {
        return element_->ask<void>("text.set_caret", json{{"position", position}});
    }

  private:
    std::shared_ptr<RemoteElement> element_;
};

AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> RemoteElement::value_pattern() {
    if (auto offered = ask<void>("element.value_pattern"); !offered) {
        return std::unexpected(std::move(offered.error()));
    }
    return std::make_unique<RemoteValuePattern>(shared_from_this());
}

AutomationResult<std::unique_ptr<text_insertion::TextPattern>> RemoteElement::text_pattern() {
    if (auto offered = ask<void>("element.text_pattern"); !offered) {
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
    start_locked();
}

HelperConnection::~HelperConnection() {
    // Nothing is under way any more: the helper is given its time to leave and reaped.
    std::lock_guard lock(mutex_);
    end_locked(std::chrono::milliseconds(500));
}

void HelperConnection::shut_down() {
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
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(restarts_.next_start() -
                                                                       settings_.clock->now());
        if (wait > settings_.start_wait) {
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
        lock.lock();
        if (!due) {
            return;
        }
    }
}

void HelperConnection::start_locked() {
    answered_ = false;
    told_down_ = false;
    {
        // Numbers of the last generation mean nothing to the new helper.
        std::lock_guard releases(release_mutex_);
        ++generation_;
        released_.clear();
    }
    restarts_.started(settings_.clock->now());
    auto started = settings_.start();
    if (!started) {
        restarts_.died(settings_.clock->now(), false);
        helper_log()->error("The accessibility helper did not start: {}", started.error());
        return;
    }
    link_ = std::move(*started);
    running_generation_ = generation_;
    {
        // Whatever the last helper knew of the focus, this one has to be asked.
        std::lock_guard notices(notice_mutex_);
        notices_ = link_->focus_notices();
        ++focus_changes_;
    }
    helper_log()->info("Accessibility helper started (generation {})", generation_);
}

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
    switch (drain_focus_notices(notices_)) {
        case FocusNotices::None:
            break;
        case FocusNotices::Some:
            ++focus_changes_;
            break;
        case FocusNotices::Ended:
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
    std::unique_lock lock(mutex_);
    // An element's request goes to its own helper only; any other starts a dead one again.
    if (!link_ && !generation) {
        start_when_due(lock);
    }
    if (!link_ || stopping_.stop_requested()) {
        return std::unexpected(not_running());
    }
    if (generation && *generation != generation_) {
        return std::unexpected(AutomationError{"Element not available", kErrorElementNotAvailable});
    }
    {
        std::lock_guard releases(release_mutex_);
        if (!released_.empty()) {
            request["release"] = std::exchange(released_, {});
        }
    }
    auto bound = settings_.call_bound;
    if (!answered_) {
        bound += settings_.start_allowance;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const int socket = link_->socket();
    const auto op = request.value("op", std::string());
    auto sent = write_frame(socket, request.dump(-1, ' ', false, json::error_handler_t::replace),
                            deadline, stopped_.get());
    std::expected<std::string, FrameFailure> frame =
        sent ? read_frame(socket, deadline, stopped_.get()) : std::unexpected(sent.error());
    DecodedAnswer answer;
    if (frame) {
        answer = decode_answer(json::parse(*frame, nullptr, false));
    }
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
        restarts_.died(settings_.clock->now(), answered_);
        end_locked(std::chrono::milliseconds(0));
        // A request that never got out was not made; one that did may have been.
        return std::unexpected(sent ? lost_the_call() : not_running());
    }
    answered_ = true;
    return Reply{std::move(answer), generation_};
}

AutomationResult<void> RemoteAutomation::run_in_apartment(const std::function<void()>& work) {
    if (auto entered = value_of<void>(connection_->request(json{{"op", "apartment"}})); !entered) {
        return entered;
    }
    work();
    return {};
}

AutomationResult<std::shared_ptr<text_insertion::Element>> RemoteAutomation::focused_element() {
    auto reply = connection_->request(json{{"op", "focused_element"}});
    const auto generation = reply ? reply->generation : 0;
    auto found = value_of<json>(std::move(reply));
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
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
    auto title = value_of<json>(connection_->request(json{{"op", "foreground_window_title"}}));
    if (!title || !title->is_string()) {
        return std::nullopt;
    }
    return title->get<std::string>();
}

AutomationResult<std::optional<std::string>> RemoteAutomation::last_active_window() {
    auto window = value_of<json>(connection_->request(json{{"op", "last_active_window"}}));
    if (!window) {
        return std::unexpected(std::move(window.error()));
    }
    if (window->is_null()) {
        return std::nullopt;
    }
    if (!window->is_string()) {
        return std::unexpected(malformed_answer());
    }
    return window->get<std::string>();
}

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
        case DecodedAnswer::Kind::Malformed:
            break;
    }
    return std::unexpected(text_insertion::error_text(malformed_answer()));
}

std::expected<void, std::string> RemoteKeyboard::press(text_insertion::Key key) {
    return send(json{{"op", "keyboard.press"}, {"key", text_insertion::key_name(key)}});
}

std::expected<void, std::string> RemoteKeyboard::release(text_insertion::Key key) {
    return send(json{{"op", "keyboard.release"}, {"key", text_insertion::key_name(key)}});
}

std::expected<void, std::string> RemoteKeyboard::type_character(char32_t character) {
    return send(json{{"op", "keyboard.type_character"},
                     {"character", static_cast<std::uint32_t>(character)}});
}

std::expected<void, std::string> RemoteKeyboard::can_reach_focus() {
    return send(json{{"op", "keyboard.can_reach_focus"}});
}

std::expected<bool, std::string> RemoteKeyboard::modifiers_held() {
    auto held = value_of<bool>(connection_->request(json{{"op", "keyboard.modifiers_held"}}));
    if (!held) {
        return std::unexpected(text_insertion::error_text(held.error()));
    }
    return *held;
}

std::expected<void, std::string> RemoteKeyboard::release_modifiers() {
    return send(json{{"op", "keyboard.release_modifiers"}});
}

}  // namespace velmora::platform::atspi
