/*
 * Carries out shell operations on in-memory state so that a test can read back what was asked and
 * decide what fails. An operation is typically journaled first, then checked against the failures
 * a test has set, and changes state only when it passes. The send, click and run methods work the
 * other way: they call what the code under test has registered. Windows, check items and the shell
 * share the shell's one recursive mutex, and handlers are copied out and called after the method's
 * own lock is released.
 */
#include "fakes/fake_shell.h"

#include <fmt/format.h>

namespace velmora::fakes {

// Holds a reference to its shell and locks the shell's mutex, so a window pointer kept by a caller
// must not be used after the shell is gone.
class FakeShell::FakeWindow final : public shell::Window {
  public:
    FakeWindow(FakeShell& owner, std::string label, shell::Size size, shell::Position position,
               bool visible)
        : owner_(owner),
          label_(std::move(label)),
          size_(size),
          position_(position),
          visible_(visible) {}

    const std::string& label() const override { return label_; }

    shell::Result<shell::Position> outer_position() override {
        if (auto r = op("outer_position"); !r)
            return std::unexpected(r.error());
        std::lock_guard guard(owner_.mutex_);
        return position_;
    }
    shell::Result<shell::Size> outer_size() override {
        if (auto r = op("outer_size"); !r)
            return std::unexpected(r.error());
        std::lock_guard guard(owner_.mutex_);
        return size_;
    }
    shell::Result<void> set_position(shell::Position position) override {
        // The journal line carries the arguments while the failure name does not: on the window
        // "overlay", moving to 10, 20 journals "overlay.set_position 10 20" but fails under
        // "overlay.set_position".
        if (auto r = op(fmt::format("set_position {} {}", position.x, position.y), "set_position");
            !r) {
            return r;
        }
        std::lock_guard guard(owner_.mutex_);
        position_ = position;
        return {};
    }
    shell::Result<void> set_size(shell::Size size) override {
        if (auto r = op(fmt::format("set_size {} {}", size.width, size.height), "set_size"); !r) {
            return r;
        }
        // Reached only when op passed, so after a simulated failure outer_size() still gives the
        // old size. No event is delivered, unlike for a change of visibility.
        std::lock_guard guard(owner_.mutex_);
        size_ = size;
        return {};
    }
    shell::Result<void> show() override {
        if (auto r = op("show"); !r)
            return r;
        set_visible(true);
        return {};
    }
    shell::Result<void> hide() override {
        if (auto r = op("hide"); !r)
            return r;
        set_visible(false);
        return {};
    }
    shell::Result<bool> is_visible() override {
        if (auto r = op("is_visible"); !r)
            return std::unexpected(r.error());
        std::lock_guard guard(owner_.mutex_);
        return visible_;
    }
    // Asking for focus is journaled but does not alter holds_focus_; a test sets that through
    // set_window_holds_focus.
    shell::Result<void> set_focus() override { return op("set_focus"); }
    shell::Result<bool> holds_focus() override {
        if (auto r = op("holds_focus"); !r)
            return std::unexpected(r.error());
        std::lock_guard guard(owner_.mutex_);
        return holds_focus_;
    }
    void set_holds_focus(bool holds) {
        std::lock_guard guard(owner_.mutex_);
        holds_focus_ = holds;
    }
    shell::Result<std::optional<shell::Monitor>> primary_monitor() override {
        if (auto r = op("primary_monitor"); !r)
            return std::unexpected(r.error());
        return owner_.primary_monitor();
    }
    // The result of op is dropped because this signature cannot return an error: the listener is
    // registered even when a failure is set for the operation.
    shell::ListenerId on_event(shell::WindowListener listener) override {
        (void)op("on_event");
        std::lock_guard guard(owner_.mutex_);
        // Ids begin at 1 and are not reused after a removal. Each window counts its own, so an id
        // means something only together with its window.
        const auto id = ++next_listener_;
        listeners_[id] = std::move(listener);
        return id;
    }
    void remove_listener(shell::ListenerId id) override {
        (void)op("remove_listener");
        std::lock_guard guard(owner_.mutex_);
        listeners_.erase(id);
    }

    void deliver(shell::WindowEvent event) {
        // Listeners run from a copy in ascending id order, so one may add or remove listeners
        // without disturbing the loop. A listener removed during a delivery is still called for
        // that event.
        std::vector<shell::WindowListener> copies;
        {
            std::lock_guard guard(owner_.mutex_);
            for (const auto& [id, listener] : listeners_)
                copies.push_back(listener);
        }
        for (const auto& listener : copies)
            listener(event);
    }
    int listener_count() const {
        std::lock_guard guard(owner_.mutex_);
        return static_cast<int>(listeners_.size());
    }

  private:
    // Like a toolkit window: a change of visibility is reported to the listeners.
    void set_visible(bool visible) {
        {
            std::lock_guard guard(owner_.mutex_);
            // Showing a visible window again adds a journal line but delivers no second Shown.
            if (visible_ == visible)
                return;
            visible_ = visible;
        }
        // The new state is already stored and the lock released, so a listener that asks
        // is_visible() gets the new value.
        deliver(visible ? shell::WindowEvent::Shown : shell::WindowEvent::Hidden);
    }

    // Journals "<label>.<what>" and fails when "<label>.<name>" is set to fail.
    shell::Result<void> op(const std::string& what, const std::string& name = {}) {
        const auto journal_name = fmt::format("{}.{}", label_, what);
        const auto failure_name = fmt::format("{}.{}", label_, name.empty() ? what : name);
        std::lock_guard guard(owner_.mutex_);
        // The line is written before the failure lookup, so failed attempts stay in the journal
        // too.
        owner_.journal_.push_back(journal_name);
        if (const auto found = owner_.failures_.find(failure_name);
            found != owner_.failures_.end()) {
            return std::unexpected(found->second);
        }
        return {};
    }

    FakeShell& owner_;
    std::string label_;
    shell::Size size_;
    shell::Position position_;
    bool visible_;
    bool holds_focus_ = false;  // as the display server would answer
    shell::ListenerId next_listener_ = 0;
    std::map<shell::ListenerId, shell::WindowListener> listeners_;
};

// Works through record, where journal line and failure name are the same text, so a failure can be
// set for one value alone: "menu.sound.set_checked true" leaves unchecking unaffected. Reading the
// state back is neither journaled nor able to fail.
class FakeShell::FakeCheckItem final : public shell::CheckMenuItem {
  public:
    FakeCheckItem(FakeShell& owner, std::string id, bool checked)
        : owner_(owner), id_(std::move(id)), checked_(checked) {}
    const std::string& id() const override { return id_; }
    shell::Result<void> set_checked(bool checked) override {
        if (auto r = owner_.record(fmt::format("menu.{}.set_checked {}", id_, checked)); !r) {
            return r;
        }
        std::lock_guard guard(owner_.mutex_);
        checked_ = checked;
        return {};
    }
    shell::Result<bool> is_checked() override {
        std::lock_guard guard(owner_.mutex_);
        return checked_;
    }

  private:
    FakeShell& owner_;
    std::string id_;
    bool checked_;
};

// Keeps the spec as it was given and builds check items from the menu's Check entries. Later
// set_checked calls change the item and not the spec, so shape() goes on showing the initial
// marks.
class FakeShell::FakeTray final : public shell::TrayIcon {
  public:
    FakeTray(FakeShell& owner, shell::TrayIconSpec shape) : spec_(std::move(shape)) {
        // Reads spec_ because the parameter has already been moved from.
        for (const auto& item : spec_.menu) {
            if (item.kind == shell::MenuItemKind::Check) {
                checks_[item.id] = std::make_shared<FakeCheckItem>(owner, item.id, item.checked);
            }
        }
    }
    const std::string& id() const override { return spec_.id; }
    std::shared_ptr<shell::CheckMenuItem> check_item(const std::string& id) override {
        const auto found = checks_.find(id);
        return found == checks_.end() ? nullptr : found->second;
    }
    const shell::TrayIconSpec& shape() const { return spec_; }

  private:
    shell::TrayIconSpec spec_;
    std::map<std::string, std::shared_ptr<FakeCheckItem>> checks_;
};

FakeShell::FakeShell() {
    add_window("overlay", {196, 106});
    add_window("help", {386, 256});
    add_window("recording-status", {142, 53});
    add_window("settings", {586, 786});
    monitor_ = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
    app_data_dir_ = std::filesystem::temp_directory_path() / "velmora-fake-app-data";
}

void FakeShell::add_window(const std::string& label, shell::Size size, shell::Position position,
                           bool visible) {
    std::lock_guard guard(mutex_);
    // An existing label is replaced: the shell hands out the new window from then on, while
    // pointers already held keep the old one with its own listeners.
    windows_[label] = std::make_shared<FakeWindow>(*this, label, size, position, visible);
}

void FakeShell::remove_window(const std::string& label) {
    std::lock_guard guard(mutex_);
    windows_.erase(label);
}

void FakeShell::set_primary_monitor(std::optional<shell::Monitor> monitor) {
    std::lock_guard guard(mutex_);
    monitor_ = monitor;
}

void FakeShell::fail(const std::string& operation, std::string error) {
    std::lock_guard guard(mutex_);
    // The name must equal the looked-up text in full; there is no prefix match. Setting the same
    // name again replaces the error.
    failures_[operation] = std::move(error);
}

void FakeShell::clear_failures() {
    std::lock_guard guard(mutex_);
    failures_.clear();
}

std::vector<std::string> FakeShell::journal() const {
    std::lock_guard guard(mutex_);
    return journal_;
}

void FakeShell::clear_journal() {
    std::lock_guard guard(mutex_);
    journal_.clear();
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
    std::lock_guard guard(mutex_);
    return emitted_;
}

void FakeShell::send_window_event(const std::string& label, shell::WindowEvent event) {
    // The shared pointer keeps the window alive even when a listener removes it from the shell
    // during delivery.
    std::shared_ptr<FakeWindow> target;
    {
        std::lock_guard guard(mutex_);
        const auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        target = found->second;
    }
    // Only the listeners are told: sending Hidden does not change what is_visible() answers.
    target->deliver(event);
}

void FakeShell::set_window_holds_focus(const std::string& label, bool holds) {
    std::lock_guard guard(mutex_);
    if (const auto found = windows_.find(label); found != windows_.end()) {
        // Locks the mutex a second time on this thread, which works because it is recursive.
        found->second->set_holds_focus(holds);
    }
}

void FakeShell::send_close_request(const std::string& label) {
    // The label is passed on unchecked, so a request for a window that does not exist reaches the
    // handlers as well. The window itself is neither hidden nor removed here.
    std::vector<std::function<void(const std::string&)>> handlers;
    {
        std::lock_guard guard(mutex_);
        handlers = close_handlers_;
    }
    for (const auto& handler : handlers)
        handler(label);
}

void FakeShell::click_menu_item(const std::string& item_id) {
    std::vector<std::function<void(const std::string&)>> handlers;
    {
        std::lock_guard guard(mutex_);
        handlers = menu_handlers_;
    }
    for (const auto& handler : handlers)
        handler(item_id);
}

void FakeShell::send_tray_icon_event(const shell::TrayIconEvent& event) {
    // Stays empty when there is no tray or its spec has no handler; the event is then dropped.
    std::function<void(const shell::TrayIconEvent&)> handler;
    {
        std::lock_guard guard(mutex_);
        if (tray_)
            handler = tray_->shape().on_icon_event;
    }
    if (handler)
        handler(event);
}

void FakeShell::run_timers() {
    std::deque<std::function<void()>> due;
    {
        std::lock_guard guard(mutex_);
        // Taking the whole queue at once means a callback that starts another timer puts it in the
        // next round, so a timer that keeps restarting itself runs once per call instead of
        // forever.
        due.swap(timers_);
    }
    for (auto& timer : due)
        timer();
}

std::size_t FakeShell::pending_timers() const {
    std::lock_guard guard(mutex_);
    return timers_.size();
}

int FakeShell::window_listener_count(const std::string& label) const {
    std::lock_guard guard(mutex_);
    const auto found = windows_.find(label);
    // Zero stands for an unknown window as well as for one without listeners.
    return found == windows_.end() ? 0 : found->second->listener_count();
}

std::string FakeShell::clipboard() const {
    std::lock_guard guard(mutex_);
    return clipboard_;
}

std::optional<int> FakeShell::exit_code() const {
    std::lock_guard guard(mutex_);
    return exit_code_;
}

void FakeShell::set_app_data_dir(std::filesystem::path path) {
    std::lock_guard guard(mutex_);
    app_data_dir_ = std::move(path);
}

std::shared_ptr<shell::Window> FakeShell::window(std::string_view label) {
    std::lock_guard guard(mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

shell::Result<void> FakeShell::emit(std::string_view event, const json::Json& payload) {
    // Two failure names apply: the full line, such as "emit overlay-toggle true", for one event
    // with one payload, and plain "emit" for all of them. Either way the journal gets its line and
    // emitted() gets nothing.
    if (auto r = record(fmt::format("emit {} {}", event, json::compact(payload))); !r) {
        return r;
    }
    if (auto r = record_failure_only("emit"); !r)
        return r;
    std::lock_guard guard(mutex_);
    emitted_.push_back({std::string(event), payload});
    return {};
}

shell::Result<std::shared_ptr<shell::TrayIcon>> FakeShell::create_tray_icon(
    shell::TrayIconSpec shape) {
    if (auto r = record("tray " + shape.id); !r)
        return std::unexpected(r.error());
    if (auto r = record_failure_only("tray"); !r)
        return std::unexpected(r.error());
    std::lock_guard guard(mutex_);
    // One tray is kept: a second creation replaces the first for tray_spec() and icon events.
    tray_ = std::make_shared<FakeTray>(*this, std::move(shape));
    return std::static_pointer_cast<shell::TrayIcon>(tray_);
}

void FakeShell::on_menu_event(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(mutex_);
    menu_handlers_.push_back(std::move(handler));
}

void FakeShell::on_close_requested(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(mutex_);
    close_handlers_.push_back(std::move(handler));
}

shell::Result<void> FakeShell::start_timer(std::chrono::milliseconds delay,
                                           std::function<void()> callback) {
    // The delay is only journaled; run_timers does not look at it. A timer that fails here is not
    // queued, so its callback does not run.
    if (auto r = record(fmt::format("timer {}ms", delay.count())); !r)
        return r;
    if (auto r = record_failure_only("timer"); !r)
        return r;
    std::lock_guard guard(mutex_);
    timers_.push_back(std::move(callback));
    return {};
}

shell::Result<void> FakeShell::write_clipboard_text(std::string_view text) {
    if (auto r = record("clipboard"); !r)
        return r;
    std::lock_guard guard(mutex_);
    clipboard_ = std::string(text);
    return {};
}

void FakeShell::exit(int code) {
    (void)record(fmt::format("exit {}", code));
    std::lock_guard guard(mutex_);
    // The process goes on and the call returns; the code is kept for exit_code(), and a later exit
    // overwrites it.
    exit_code_ = code;
}

shell::Result<std::filesystem::path> FakeShell::app_data_dir() {
    if (auto r = record("app_data_dir"); !r)
        return std::unexpected(r.error());
    std::lock_guard guard(mutex_);
    return app_data_dir_;
}

shell::Result<void> FakeShell::record(const std::string& operation) {
    std::lock_guard guard(mutex_);
    journal_.push_back(operation);
    if (const auto found = failures_.find(operation); found != failures_.end()) {
        return std::unexpected(found->second);
    }
    return {};
}

shell::Result<void> FakeShell::record_failure_only(const std::string& operation) {
    std::lock_guard guard(mutex_);
    if (const auto found = failures_.find(operation); found != failures_.end()) {
        return std::unexpected(found->second);
    }
    return {};
}

std::optional<shell::Monitor> FakeShell::primary_monitor() const {
    std::lock_guard guard(mutex_);
    return monitor_;
}

std::optional<shell::TrayIconSpec> FakeShell::tray_spec() const {
    std::lock_guard guard(mutex_);
    if (!tray_)
        return std::nullopt;
    // Returned as a copy, which stays valid after another tray replaces this one.
    return tray_->shape();
}

std::string FakeShell::package_version() const {
    std::lock_guard guard(mutex_);
    return package_version_;
}

void FakeShell::set_package_version(std::string version) {
    std::lock_guard guard(mutex_);
    package_version_ = std::move(version);
}

}  // namespace velmora::fakes
