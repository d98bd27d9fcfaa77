/*
 * Drives a window's web view from a test thread: each entry point casts the window to AppWindow,
 * queues its WebKit calls on the main loop and waits until they have run. Running a script waits a
 * second time, for the page's answer, which comes back through a promise. load_foreign_page leaves
 * the policy handler blocked until restore_app_page unblocks it.
 */
#include "shell/gtk/testing/page_probe.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "shell/bridge/app_origin.h"
#include "shell/gtk/app_window.h"
#include "shell/gtk/main_thread.h"

namespace velmora::shell::gtk::testing {
namespace {

using Answer = Result<std::string>;

// Shared by the waiting thread and the script's callback, so an answer that comes after the wait
// has given up still has a promise to go to.
struct Job {
    AppWindow* window;
    std::string body;
    std::promise<Answer> answer;
};

// Queues `work` on the loop thread and waits for it; the loop need not be idle.
Result<void> on_loop(std::function<void()> work) {
    // Shared with the queued lambda because the wait below may give up first; the work still runs
    // later and sets this promise. Called on the loop thread itself, the wait would hold up the
    // very loop it waits for.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue_on_loop([work = std::move(work), done] {
        work();
        done->set_value();
    });
    if (finished.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        return std::unexpected("the main loop did not run the probe");
    }
    return {};
}

// The shell's own policy handler is the one connected without data.
void block_policy(WebKitWebView* view, bool blocked) {
    // Matches by signal and null data, so handlers connected with data keep running. GObject
    // counts blocks: each one needs its own unblock before the handler runs again.
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    if (blocked) {
        g_signal_handlers_block_matched(
            view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), signal, 0,
            nullptr, nullptr, nullptr);
    } else {
        g_signal_handlers_unblock_matched(
            view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), signal, 0,
            nullptr, nullptr, nullptr);
    }
}

AppWindow* app_window(Window& window) {
    return dynamic_cast<AppWindow*>(&window);
}

}  // namespace

Result<std::string> run_in_page(Window& window, const std::string& body) {
    auto* target = app_window(window);
    if (target == nullptr) {
        return std::unexpected("not a GTK window");
    }
    auto job = std::make_shared<Job>(Job{target, body, {}});
    auto answer = job->answer.get_future();
    // Success here means only that the script was started; its result arrives later in the
    // callback, on the loop thread.
    auto started = on_loop([job] {
        // A shared_ptr cannot travel as a gpointer, so a heap copy of it does; release() hands
        // that copy to the callback, which takes it back and frees it.
        auto keep = std::make_unique<std::shared_ptr<Job>>(job);
        webkit_web_view_call_async_javascript_function(
            job->window->view(), job->body.c_str(), static_cast<gssize>(job->body.size()), nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Job>> owned(
                    static_cast<std::shared_ptr<Job>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    std::string message = error != nullptr ? error->message : "script failed";
                    g_clear_error(&error);
                    (*owned)->answer.set_value(std::unexpected(message));
                    return;
                }
                // A value with no JSON form, such as undefined, gives a null text and is answered
                // as the word undefined, which is not itself JSON.
                gchar* text = jsc_value_to_json(value, 0);
                (*owned)->answer.set_value(std::string(text != nullptr ? text : "undefined"));
                g_free(text);
                g_object_unref(value);
            },
            keep.release());
    });
    if (!started) {
        return std::unexpected(started.error());
    }
    // This minute starts after the one in on_loop has ended, so the two waits add up.
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        return std::unexpected("the page did not answer");
    }
    return answer.get();
}

// Returns once the load has been requested, not when the page has finished loading.
Result<void> load_uri(Window& window, const std::string& uri) {
    auto* target = app_window(window);
    if (target == nullptr) {
        return std::unexpected("not a GTK window");
    }
    return on_loop([target, uri] { webkit_web_view_load_uri(target->view(), uri.c_str()); });
}

Result<void> load_foreign_page(Window& window, const std::string& html,
                               const std::string& base_uri) {
    auto* target = app_window(window);
    if (target == nullptr) {
        return std::unexpected("not a GTK window");
    }
    return on_loop([target, html, base_uri] {
        block_policy(target->view(), true);
        webkit_web_view_load_html(target->view(), html.c_str(), base_uri.c_str());
    });
}

Result<void> restore_app_page(Window& window, const std::string& relative) {
    auto* target = app_window(window);
    if (target == nullptr) {
        return std::unexpected("not a GTK window");
    }
    return on_loop([target, uri = bridge::app_page_uri(relative)] {
        // Unblocked before the load, so the app page's own navigation passes through the policy
        // handler again.
        block_policy(target->view(), false);
        target->load(uri);
    });
}

}  // namespace velmora::shell::gtk::testing
