#include "desktop/support/in_process_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "common/log_output.h"
#include "shell/gtk/gtk_shell_host.h"
#include "shell/gtk/testing/page_probe.h"

namespace velmora::desktop_testing {

using shell::gtk::testing::run_in_page;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

InProcessShell::InProcessShell(ShellSetup setup)
    : capture_(std::make_unique<logging::LogCapture>()) {
    logging::enable_log_output_from_environment();
    std::promise<shell::Shell*> ready;
    auto started = ready.get_future();
    auto ended = std::make_shared<std::promise<void>>();
    loop_ended_ = ended->get_future();
    loop_ = std::thread([&ready, ended, setup = std::move(setup)] {
        const auto context = app::build_app_context();
        shell::CommandRegistry registry;
        if (setup.register_commands) {
            setup.register_commands(registry);
        }
        TaskRuntime runtime(4);
        app::Dispatcher dispatcher(registry, runtime);
        bool answered = false;
        shell::ShellHooks hooks;
        hooks.setup = [&](shell::Shell& app) -> shell::Result<void> {
            auto done = setup.setup ? setup.setup(app, runtime) : shell::Result<void>{};
            ready.set_value(done ? &app : nullptr);
            answered = true;
            return done;
        };
        hooks.dispatch = [&dispatcher](shell::Shell& app, shell::CommandCall call) {
            return dispatcher.dispatch_command(app, std::move(call));
        };
        hooks.shutdown = [&runtime](shell::Shell&) { runtime.join(); };
        shell::gtk::GtkShellHost host;
        auto outcome = host.run(context, std::move(hooks));
        if (!outcome) {
            std::fprintf(stderr, "shell did not run: %s\n", outcome.error().c_str());
        }
        if (!answered) {
            ready.set_value(nullptr);
        }
        ended->set_value();
        // WebKit's clean-up when the thread that ran its loop exits can wait for ever (its
        // run loop's thread-exit handler parks on work that no thread will do any more), so
        // this thread stays until the process ends, as the main thread of a program does.
        std::promise<void>().get_future().wait();
    });
    app_ = started.get();
}

InProcessShell::~InProcessShell() {
    if (app_ != nullptr) {
        app_->exit(0);
    }
    loop_ended_.wait();
    loop_.detach();
}

shell::Window& InProcessShell::window(std::string_view label) const {
    return *app_->window(label);
}

void InProcessShell::wait_for_pages() const {
    for (const auto* label : {"overlay", "help", "recording-status", "settings"}) {
        eventually([&] {
            const auto ready = run_in_page(window(label),
                                           "return document.readyState === 'complete' && "
                                           "!!document.body?.className.startsWith('window-');");
            return ready && *ready == "true";
        });
    }
}

json::Json InProcessShell::in_page(std::string_view label, const std::string& body) const {
    const std::string wait_for_entry = R"(
        const loading = () => location.protocol === 'about:' ||
                              (location.origin === 'velmora://localhost' &&
                               !document.body?.className.startsWith('window-'));
        for (let i = 0; i < 600 && loading(); i++) {
            await new Promise((r) => setTimeout(r, 100));
        }
    )";
    auto answer = run_in_page(window(label), wait_for_entry + body);
    // A page still loading its first document drops a call made into the blank one.
    eventually([&] {
        if (answer || answer.error().find("no longer reachable") == std::string::npos) {
            return true;
        }
        answer = run_in_page(window(label), wait_for_entry + body);
        return false;
    });
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? json::Json::parse(*answer) : json::Json();
}

json::Json InProcessShell::call_from_page(std::string_view label, std::string_view command,
                                          const json::Json& args) const {
    static std::atomic<int> next_id = 900000;
    const auto id = std::to_string(++next_id);
    const auto message = id + "\n" + std::string(command) + "\n" + json::compact(args);
    return in_page(label, R"(
        const hooks = (window.__VELMORA__ ??= { answer() {}, event() {} });
        return await new Promise((resolve) => {
            const previous = hooks.answer;
            hooks.answer = (id, ok, value) => {
                if (id !== )" +
                              id + R"() return previous(id, ok, value);
                hooks.answer = previous;
                resolve({ ok, value });
            };
            window.webkit.messageHandlers.velmora.postMessage()" +
                              json::compact(json::Json(message)) + R"();
        });)");
}

bool InProcessShell::wait_for_log(std::string_view text) const {
    return eventually([&] { return capture_->contains(text); });
}

}  // namespace velmora::desktop_testing
