#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "common/log_capture.h"
#include "common/task_runtime.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::desktop_testing {

// Asks `done` every 100 ms until it answers true or `deadline` has passed; the deadline only
// guards against hanging, so it is generous.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(60));

// What a suite puts into its shell: the commands the pages may call, and the program's setup
// (run on the main thread once the windows exist).
struct ShellSetup {
    std::function<void(shell::CommandRegistry&)> register_commands;
    std::function<shell::Result<void>(shell::Shell&, TaskRuntime&)> setup;
};

// The real GTK shell with the embedded pages, its loop on a thread of its own (the shell's main
// thread). Made once per suite; the log of every logger is captured while it lives, and
// VELMORA_LOG adds standard-error output as in the program.
class InProcessShell {
  public:
    explicit InProcessShell(ShellSetup setup);
    ~InProcessShell();
    InProcessShell(const InProcessShell&) = delete;
    InProcessShell& operator=(const InProcessShell&) = delete;

    // Null when the shell did not start.
    shell::Shell* app() const { return app_; }
    shell::Window& window(std::string_view label) const;
    logging::LogCapture& log() const { return *capture_; }

    // Waits until every window's page has run its module (a script run while the first load
    // replaces the blank document is lost with it).
    void wait_for_pages() const;

    // Runs `body` as an async function in the page, once a page of our origin has run its
    // module; answers its result.
    json::Json in_page(std::string_view label, const std::string& body) const;

    // Calls a command through the page's bridge as the page itself would; answers
    // {ok, value} once the native side settles it.
    json::Json call_from_page(std::string_view label, std::string_view command,
                              const json::Json& args = json::Json::object()) const;

    // Waits until a captured log line holds `text`.
    bool wait_for_log(std::string_view text) const;

  private:
    std::unique_ptr<logging::LogCapture> capture_;
    std::thread loop_;
    std::future<void> loop_ended_;
    shell::Shell* app_ = nullptr;
};

}  // namespace velmora::desktop_testing
