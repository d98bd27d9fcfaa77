/*
 * Carries calls from the pages in the configured windows to the program's commands and brings the
 * answers back as scripts run in those pages. A call arrives as a script message or a posted body,
 * must pass the origin check, then goes to the built-in commands or to the dispatch hook. Answers
 * and events are queued on the main loop through MainThread, holding their windows weakly.
 * create_windows comes before run_loop and close after it, while exit may come even before the
 * loop starts. The handler lists and the exit state each have a mutex; windows, trays and reload
 * policies have none.
 */
#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/logging.h"
#include "shell/bridge/app_origin.h"
#include "shell/bridge/command_permissions.h"
#include "shell/bridge/page_message.h"
#include "shell/bridge/page_script.h"
#include "shell/gtk/app_paths.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/icon_file.h"
#include "shell/gtk/page_context.h"

namespace velmora::shell::gtk {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::logger("velmora_lib::shell");
    return logger;
}

// Judges the address shown at this moment, so queued tasks ask again just before running a script:
// the view may have moved on since the call came in. A window without a view, or a view without an
// address, counts as foreign.
bool shows_app_origin(const AppWindow& window) {
    if (window.view() == nullptr) {
        return false;
    }
    const gchar* uri = webkit_web_view_get_uri(window.view());
    return uri != nullptr && bridge::is_app_origin(uri);
}

// Settles the page's call on the main thread, and only while the view still shows our page.
void post_answer(MainThread& main, std::weak_ptr<AppWindow> target, std::uint64_t id,
                 CommandResult result) {
    // The task owns its result, since the caller has returned by the time it runs. An answer whose
    // window is gone or shows another origin is dropped silently; post_command_answer is the
    // variant that reports such a loss.
    main.post([target = std::move(target), id, result = std::move(result)] {
        const auto window = target.lock();
        if (window && shows_app_origin(*window)) {
            window->run_script(bridge::answer_script(id, result));
        }
    });
}

// What a user sees in a window whose page is not loaded again.
constexpr const char* kPageFailureText =
    "Prikaz je prestao da radi. Zatvorite Velmora (ikonica na traci) i pokrenite je ponovo.";

// The phrases complete the log sentence "The web process of window X ...", so each has to read as
// its ending.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the program";
    }
    return "ended";
}

// getenv answers null for an unset variable, which a std::string must not be assigned from. Unset
// and set-but-empty both come out as an empty string.
void with_environment(const char* name, std::string& out) {
    const char* value = std::getenv(name);
    out = value != nullptr ? value : "";
}

}  // namespace

// Members are initialised in the order the class declares them, and that order matters:
// key_grabber_ refers to main_, shortcuts_ to key_grabber_, and builtins_ to shortcuts_. The
// context and the hooks are kept by reference, so both must outlive the shell.
GtkShell::GtkShell(const AppContext& context, const ShellHooks& hooks,
                   std::shared_ptr<MainThread> main)
    : context_(context),
      hooks_(hooks),
      main_(std::move(main)),
      key_grabber_(*main_),
      shortcuts_(key_grabber_,
                 [this](const std::string& label, const json::Json& payload) {
                     // With an unknown label the list still holds one entry, an empty pointer; the
                     // event is queued and the task skips it.
                     auto target = std::dynamic_pointer_cast<AppWindow>(window(label));
                     (void)send_event({target}, shortcuts::kShortcutEvent, payload);
                 }),
      builtins_(context.permissions, &shortcuts_),
      loop_(g_main_loop_new(nullptr, FALSE)) {
    web_context_ = new_page_context();
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered before create_windows hands this context to the windows, so their first page load
    // can already use the scheme.
    register_app_scheme(web_context_.get(), context_.assets,
                        [this](WebKitWebView* view, const bridge::ReadBody& read) {
                            return on_posted_call(view, read);
                        });
}

GtkShell::~GtkShell() {
    // GMainLoop is not a GObject, so GObjectPtr cannot hold it and its reference is given back by
    // hand.
    g_main_loop_unref(loop_);
}

void GtkShell::create_windows() {
    for (const auto& definition : context_.windows) {
        WindowHooks hooks;
        // The hooks capture the shell by plain pointer, so they may run only while it exists.
        hooks.on_page_message = [this](AppWindow& window, std::string_view message) {
            on_page_message(window, message);
        };
        hooks.on_close_requested = [this](const std::string& label) {
            notify_close_requested(label);
        };
        hooks.on_page_ended = [this](AppWindow& window, WebKitWebProcessTerminationReason reason) {
            on_page_ended(window, reason);
        };
        // The first window has no related view; each later one gets the first one's view. In
        // WebKitGTK related views share a web process, so one crash can end the pages of several
        // windows.
        WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
        auto window = std::make_shared<AppWindow>(definition, web_context_.get(), related, *main_,
                                                  std::move(hooks));
        // Hidden windows load their pages too, so their scripts can listen for events before the
        // window is ever shown.
        window->load(bridge::app_page_uri(definition.url));
        if (definition.visible) {
            (void)window->show();
        }
        windows_.push_back(std::move(window));
    }
}

int GtkShell::run_loop() {
    {
        // exit() may have been called already, by the setup hook for example. Quitting a loop that
        // is not yet running leaves no mark on it, so without this flag g_main_loop_run would
        // start and stay. The lock ends with this block because exit() takes it too, also from
        // callbacks inside the loop.
        std::lock_guard guard(exit_mutex_);
        if (exit_requested_) {
            return exit_code_;
        }
    }
    g_main_loop_run(loop_);
    std::lock_guard guard(exit_mutex_);
    return exit_code_;
}

void GtkShell::close() {
    // Set before anything is closed, so that a web process ending along with its window is neither
    // reloaded nor reported as lost.
    closing_ = true;
    shortcuts_.unregister_all();
    for (auto& tray : trays_) {
        tray->close();
    }
    for (auto& window : windows_) {
        window->close();
    }
}

// An unknown label gives null. Callers share ownership of the window, and those in this class that
// need an AppWindow cast the result back.
std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    const auto found = std::ranges::find_if(
        windows_,
        [&](const std::shared_ptr<AppWindow>& window) { return window->label() == label; });
    return found == windows_.end() ? nullptr : *found;
}

// Targets are picked when the event is emitted, so a page that starts listening while the event
// waits in the queue does not get it.
Result<void> GtkShell::emit(std::string_view event, const json::Json& payload) {
    std::vector<std::weak_ptr<AppWindow>> targets;
    for (const auto& label : builtins_.listening_windows(event)) {
        if (auto target = std::dynamic_pointer_cast<AppWindow>(window(label))) {
            targets.push_back(target);
        }
    }
    return send_event(std::move(targets), event, payload);
}

// Success means that the event was queued, not that a page received it. The script is built once
// on the calling thread and shared by the targets; those closed or showing another origin by then
// are skipped.
Result<void> GtkShell::send_event(std::vector<std::weak_ptr<AppWindow>> targets,
                                  std::string_view event, const json::Json& payload) {
    // An event nobody listens to succeeds without touching the queue, even after the loop has
    // ended.
    if (targets.empty()) {
        return {};
    }
    auto script = bridge::event_script(event, payload);
    const bool queued = main_->post([targets = std::move(targets), script = std::move(script)] {
        for (const auto& target : targets) {
            const auto window = target.lock();
            if (window && shows_app_origin(*window)) {
                window->run_script(script);
            }
        }
    });
    if (!queued) {
        return std::unexpected(kLoopEndedText);
    }
    return {};
}

Result<std::shared_ptr<TrayIcon>> GtkShell::create_tray_icon(TrayIconSpec shape) {
    // The lambda uses `shape` by reference, which works because this call waits for the lambda's
    // result before returning.
    return main_->call<std::shared_ptr<TrayIcon>>([&]() -> Result<std::shared_ptr<TrayIcon>> {
        // Runs before `shape` is moved into the indicator, as it still needs the id and the
        // pixels. An id of "main" gives the file name tray-main.png, so two icons with the same id
        // would share one file.
        auto icon_file = write_icon_file(context_.identity.identifier, "tray-" + shape.id,
                                         shape.icon_rgba, shape.icon_width, shape.icon_height);
        if (!icon_file) {
            return std::unexpected(icon_file.error());
        }
        auto tray = TrayIndicator::create(std::move(shape), *icon_file, *main_,
                                          [this](const std::string& id) { notify_menu_event(id); });
        if (!tray) {
            return std::unexpected(tray.error());
        }
        // The shell keeps its own share, so close() can still reach the tray after the caller has
        // let go of the returned pointer.
        trays_.push_back(*tray);
        return std::shared_ptr<TrayIcon>(*tray);
    });
}

// Handlers can be added but not removed, so whatever one captures has to stay valid for as long as
// the shell may call it.
void GtkShell::on_menu_event(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(handlers_mutex_);
    menu_handlers_.push_back(std::move(handler));
}

void GtkShell::on_close_requested(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(handlers_mutex_);
    close_handlers_.push_back(std::move(handler));
}

void GtkShell::notify_menu_event(const std::string& item_id) {
    notify_all(menu_handlers_, item_id);
}

void GtkShell::notify_close_requested(const std::string& label) {
    notify_all(close_handlers_, label);
}

// `handlers` refers to one of the two member lists, so it may be read only under handlers_mutex_.
void GtkShell::notify_all(const std::vector<std::function<void(const std::string&)>>& handlers,
                          const std::string& value) {
    // Copied first: a handler may register further handlers while it runs.
    std::vector<std::function<void(const std::string&)>> current;
    {
        std::lock_guard guard(handlers_mutex_);
        current = handlers;
    }
    // The lock is free again here, as registering takes the same non-recursive mutex. A handler
    // added during this round is first called in the next one.
    for (const auto& handler : current) {
        handler(value);
    }
}

Result<void> GtkShell::start_timer(std::chrono::milliseconds delay,
                                   std::function<void()> callback) {
    using Callback = std::function<void()>;
    // The callback is moved along, not copied: first into this holder for the queued task, then
    // into a heap object that belongs to the timer source.
    auto owned = std::make_shared<Callback>(std::move(callback));
    // A negative delay becomes 0. Cast to unsigned, -1 would otherwise turn into 4294967295 ms, a
    // wait of almost 50 days.
    const auto interval = static_cast<guint>(std::max<std::int64_t>(0, delay.count()));
    // The delay counts from the moment the main loop runs this task, not from the call to
    // start_timer. The source's id is not kept, so a started timer cannot be cancelled.
    const bool queued = main_->post([owned, interval] {
        // Below the display's events: on a busy machine the loop may wake late, and the events
        // waiting then (the focus coming back, say) are delivered before the timer runs.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT + 1, interval,
            [](gpointer data) -> gboolean {
                (*static_cast<Callback*>(data))();
                // Fires once: GLib then removes the source and calls the destroy function below,
                // which frees the callback.
                return G_SOURCE_REMOVE;
            },
            std::make_unique<Callback>(std::move(*owned)).release(),
            [](gpointer data) { std::unique_ptr<Callback>(static_cast<Callback*>(data)).reset(); });
    });
    if (!queued) {
        return std::unexpected(kLoopEndedText);
    }
    return {};
}

Result<void> GtkShell::write_clipboard_text(std::string_view text) {
    // Only the view is captured, so the characters must stay valid until the lambda has run; the
    // waiting call ensures that.
    return main_->call<void>([text]() -> Result<void> {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) {
            return std::unexpected("the clipboard is not available");
        }
        // The length is passed because a string_view need not end in a zero byte. GTK makes its
        // own copy of the text.
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Hands the text to a clipboard manager, if one runs, so it outlives the program.
        gtk_clipboard_store(clipboard);
        return {};
    });
}

void GtkShell::exit(int code) {
    {
        // Code and flag are stored before the loop is told to quit, so run_loop finds them when it
        // wakes. The last call wins: exit(1) followed by exit(0) before that ends with 0.
        std::lock_guard guard(exit_mutex_);
        exit_requested_ = true;
        exit_code_ = code;
    }
    g_main_loop_quit(loop_);
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
    std::string data_home;
    std::string home;
    with_environment("XDG_DATA_HOME", data_home);
    with_environment("HOME", home);
    // The environment is read afresh on each call, and choosing between the two folders is left to
    // app_data_dir_for.
    return app_data_dir_for(context_.identity.identifier, data_home, home);
}

std::string GtkShell::package_version() const {
    return context_.identity.version;
}

void GtkShell::on_page_message(AppWindow& window, std::string_view message) {
    // Checked before parsing, so a message from a foreign page is not even interpreted.
    if (!shows_app_origin(window)) {
        log()->warn("Ignored a command call from a page outside the app's origin in window {}",
                    window.label());
        return;
    }
    // A message that fails here yields no call id to answer, so the log line is its only trace.
    auto parsed = bridge::parse_page_message(message);
    if (!parsed) {
        log()->warn("Ignored a bridge message from window {}: {}", window.label(), parsed.error());
        return;
    }
    dispatch_page_call(window, std::move(*parsed));
}

Result<void> GtkShell::on_posted_call(WebKitWebView* view, const bridge::ReadBody& read) {
    // A posted request names only its view, so the window is found by comparing pointers. Without
    // the null test, a request with no view would match a window whose view is also null.
    const auto found = std::ranges::find_if(windows_, [&](const std::shared_ptr<AppWindow>& w) {
        return view != nullptr && w->view() == view;
    });
    if (found == windows_.end() || !shows_app_origin(**found)) {
        log()->warn("Ignored a command call posted from a page outside the app's origin");
        return std::unexpected("not the app's page");
    }
    AppWindow& window = **found;
    const auto started = std::chrono::steady_clock::now();
    auto posted = bridge::read_posted_message(read);
    if (!posted) {
        // Without an id there is no call to settle, so the error becomes the outcome of the
        // request itself. With an id the page has a call waiting: it gets the error as that call's
        // answer, and the request counts as delivered.
        if (!posted.error().id) {
            log()->warn("Ignored a bridge message from window {}: {}", window.label(),
                        posted.error().error);
            return std::unexpected(posted.error().error);
        }
        log()->warn("Refused bridge call #{} from window {}: {}", *posted.error().id,
                    window.label(), posted.error().error);
        post_answer(*main_, window.shared_from_this(), *posted.error().id,
                    std::unexpected(posted.error().error));
        return {};
    }
    // Taking a recording out of the engine is a step of its own in a dictation.
    log()->debug("📥 Bridge message of {} bytes taken from window {} in {} ms",
                 posted->arguments_size(), window.label(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
    dispatch_page_call(window, std::move(*posted));
    return {};
}

void GtkShell::on_page_ended(AppWindow& window, WebKitWebProcessTerminationReason reason) {
    if (closing_) {
        return;
    }
    // The first end in a window creates its policy here, so each label keeps its own count.
    auto& policy = reload_policies_[window.label()];
    // The steady clock keeps a change of the system time from distorting how close together the
    // ends lie.
    const bool reload = policy.reload_after_end(std::chrono::steady_clock::now());
    if (reload) {
        log()->error("The web process of window {} {}; loading its page again", window.label(),
                     termination_text(reason));
        window.reload_after_end();
    } else {
        log()->error(
            "The web process of window {} {}, {} times within a minute: its page is not loaded "
            "again; the window says so, and Velmora needs a restart",
            window.label(), termination_text(reason), policy.recent_ends());
        window.show_page_failure(kPageFailureText);
    }
    // Called last, when the reload or the failure text is already under way; `reload` tells the
    // program which of the two it was.
    if (hooks_.page_lost) {
        hooks_.page_lost(*this, PageLoss{window.label(), reload});
    }
}

void GtkShell::on_page_restored(AppWindow& window) {
    log()->info("The page of window {} is back after its web process ended", window.label());
    if (hooks_.page_restored) {
        hooks_.page_restored(*this, window.label());
    }
}

void GtkShell::post_command_answer(std::weak_ptr<AppWindow> target, std::uint64_t page_generation,
                                   std::uint64_t id, LostAnswer call) {
    main_->post([this, target = std::move(target), page_generation, id,
                 call = std::move(call)]() mutable {
        const auto window = target.lock();
        // A reloaded page passes the origin check too, but the call belongs to its predecessor and
        // the id may mean nothing there. A call noted at generation 1 is therefore not answered
        // once the window reports 2.
        if (!window || window->page_generation() != page_generation || !shows_app_origin(*window)) {
            report_lost_answer(call);
            return;
        }
        // Built before `call` moves into the callback below, which keeps the whole call in case
        // the page does not take the script.
        auto script = bridge::answer_script(id, call.result);
        window->run_checked_script(script, [this, call = std::move(call)](bool taken) {
            if (!taken) {
                report_lost_answer(call);
            }
        });
    });
}

void GtkShell::report_lost_answer(const LostAnswer& lost) {
    if (closing_) {
        return;
    }
    log()->warn("The answer to {} could not reach window {}: its page had lost its web process",
                lost.command, lost.window_label);
    if (hooks_.answer_lost) {
        hooks_.answer_lost(*this, lost);
    }
}

void GtkShell::dispatch_page_call(AppWindow& window, bridge::PageMessage message) {
    // A page's return is noticed at its next call, and the restored hook runs before that call is
    // dispatched.
    if (window.take_page_restored()) {
        on_page_restored(window);
    }
    // Arrival of each call, for timing a dictation step by step; never the arguments themselves.
    log()->debug("📨 Bridge call {} #{} from window {} ({} bytes of arguments)", message.command,
                 message.id, window.label(), message.arguments_size());
    std::weak_ptr<AppWindow> target = window.shared_from_this();
    const auto id = message.id;
    if (bridge::is_builtin_command(message.command)) {
        // Built-in commands run right here on the main thread, yet their answer still goes through
        // the queue.
        post_answer(
            *main_, target, id,
            builtins_.call(message.command, message.arguments, window, std::move(message.bytes)));
        return;
    }
    // Shared by all copies of `respond`, so that a call is settled once whichever copy is used.
    auto answered = std::make_shared<std::atomic_bool>(false);
    CommandCall call;
    call.name = message.command;
    call.arguments = std::move(message.arguments);
    call.bytes = std::move(message.bytes);
    call.window_label = window.label();
    // Kept for an answer that finds the page gone, which the program then handles itself.
    call.respond = [this, target, id, answered, generation = window.page_generation(),
                    name = call.name, arguments = call.arguments,
                    label = call.window_label](CommandResult result) {
        // exchange sets the flag and returns its old value in one step. If the hook answers and
        // then throws, the first answer finds false and is sent; the error sent afterwards finds
        // true and is dropped.
        if (!answered->exchange(true)) {
            post_command_answer(target, generation, id,
                                LostAnswer{label, name, arguments, std::move(result)});
        }
    };
    // The dispatcher answers its commands' failures itself; this catches what fails around
    // them, which would otherwise unwind into the main loop and end the program.
    const auto respond = call.respond;
    bool known = true;
    auto dispatched = answer_throwing([&]() -> CommandResult {
        // A missing dispatch hook counts as an unknown command. `call` is moved away here, which
        // is why `respond` was copied out beforehand.
        known = hooks_.dispatch && hooks_.dispatch(*this, std::move(call));
        // A placeholder that is not sent to the page: only a failed result is passed to `respond`
        // below.
        return nullptr;
    });
    if (!dispatched) {
        respond(std::move(dispatched));
        return;
    }
    // The name in `message` is still intact, since only the arguments and bytes were moved out of
    // it. This answer bypasses `respond`, so losing it is not reported.
    if (!known) {
        log()->warn("Rejected unknown command {} from window {}", message.command, window.label());
        post_answer(*main_, target, id,
                    std::unexpected("Command " + message.command + " not found"));
    }
}

}  // namespace velmora::shell::gtk
