/*
 * Assembles the program and runs it to its end: it registers the commands, builds the context on a
 * thread of its own, connects the hooks to the dispatcher, the set-up routine and the page-loss
 * recovery, and hands all this to the host's event loop. The hooks work on locals of run() by
 * reference, so they are valid only while run() is active. The shutdown hook first ends what could
 * keep tasks waiting and then joins them.
 */
#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "api/backend_shutdown.h"
#include "app/dispatcher.h"
#include "app/page_loss_recovery.h"
#include "app/recording_status.h"
#include "app/shutdown_step.h"
#include "app/state_commands.h"
#include "common/dotenv.h"
#include "common/log_output.h"
#include "common/logging.h"
#include "common/sized_thread.h"
#include "text_insertion/insertion_shutdown.h"
#include "update/update_shutdown.h"

namespace velmora::app {
namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
}

int run(const RunOptions& options) {
    logging::enable_log_output_from_environment();
    load_dotenv(options.working_directory);

    shell::CommandRegistry registry;
    register_state_commands(registry);
    const auto recording_status = std::make_shared<RecordingStatus>();
    register_recording_status_commands(registry, recording_status);
    if (options.register_commands) {
        options.register_commands(registry);
    }

    // Filled by the lambda on the other thread and read only after the call has returned; it stays
    // empty if the build did not get as far as the assignment.
    std::optional<shell::AppContext> context;
    auto built = run_on_sized_thread("app-context", kContextStackBytes,
                                     [&] { context = options.build_context(); });
    if (!built) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     built.error().c_str());
        return 1;
    }
    // Status 101 tells a failed build apart from the 1 given when the thread could not be started.
    if (*built == SizedThreadOutcome::Failed || !context) {
        std::fputs("The application context failed during creation\n", stderr);
        return 101;
    }

    // Tested after the context is built, so a program without a host still builds its context and
    // reports a failure there first.
    if (options.host == nullptr) {
        std::fputs(
            "Velmora: no desktop back-end is built into this program yet; nothing to show.\n",
            stderr);
        return 1;
    }

    // Declared before the dispatcher that is given a reference to it, and so destroyed after it.
    TaskRuntime runtime;
    Dispatcher dispatcher(registry, runtime);
    shell::ShellHooks hooks;
    std::optional<std::chrono::steady_clock::time_point> windows_closing;
    hooks.setup = [&](shell::Shell& app) {
        return setup_app(app, runtime, options.services, context->default_window_icon);
    };
    hooks.dispatch = [&](shell::Shell& app, shell::CommandCall call) {
        return dispatcher.dispatch_command(app, std::move(call));
    };
    // Shares the status object with the registered commands, so the status page reads the
    // recovery's messages through its usual command.
    PageLossRecovery page_loss(recording_status);
    hooks.page_lost = [&](shell::Shell& app, const shell::PageLoss& loss) {
        page_loss.on_page_lost(app, loss);
    };
    hooks.page_restored = [&](shell::Shell& app, const std::string& label) {
        page_loss.on_page_restored(app, label);
    };
    hooks.answer_lost = [&](shell::Shell& app, const shell::LostAnswer& lost) {
        page_loss.on_answer_lost(app, lost);
    };
    // The order counts: the stop steps come before runtime.join(), which would otherwise wait for
    // tasks until their own time limits ran out. A new subsystem with long waits needs its stop
    // step before the join too.
    hooks.shutdown = [&](shell::Shell& app) {
        run_shutdown_step("microphone monitoring", [&] { stop_microphone_monitoring(app); });
        // Update checks and downloads end now instead of at their own limits.
        run_shutdown_step("update work", [&] { update::stop_update_work(app); });
        // So do uploads and summaries, instead of at their deadlines of minutes.
        run_shutdown_step("backend requests", [&] { api::stop_backend_requests(app); });
        // Insertions under way, and the focus monitor, stop waiting on the field and the
        // accessibility helper.
        run_shutdown_step("text insertion", [&] {
            text_insertion::stop_insertions(app);
            if (options.services && options.services->stop_text_insertion) {
                options.services->stop_text_insertion();
            }
        });
        run_shutdown_step("background tasks", [&] { runtime.join(); });
        // Again, for a registration that the start-up task finished meanwhile.
        run_shutdown_step("late microphone monitoring", [&] { stop_microphone_monitoring(app); });
        logging::logger("velmora_lib")->debug("Shutdown: closing the windows...");
        // Taken as the hook's last act, so the time until the host's run() returns is what closing
        // the windows took. It stays empty if the hook never ran, and then no time is logged.
        windows_closing = std::chrono::steady_clock::now();
    };

    auto outcome = options.host->run(*context, std::move(hooks));
    if (windows_closing) {
        logging::logger("velmora_lib")
            ->debug("Shutdown: closing the windows took {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - *windows_closing)
                        .count());
    }
    if (!outcome) {
        std::fprintf(stderr, "error while running Velmora: %s\n", outcome.error().c_str());
        return 1;
    }
    return *outcome;
}

}  // namespace velmora::app
