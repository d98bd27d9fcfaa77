/*
 * Runs the update check under a 2-second limit and turns a timeout or a failure into a "no update"
 * answer plus an event for the page. startup_update_check hands check_for_updates a second manager
 * whose events pass a gate, so a late check falls silent while the outer manager can still send.
 * run_startup_update_check calls it, then installs a found update through the shared flight or
 * reports that none was found. A stopped manager has to be told apart from the fallback, since
 * both come back as "no update" information.
 */
#include "update/startup_update_check.h"

#include "common/bounded_work.h"
#include "update/installation_flight.h"
#include "update/update_check.h"
#include "update/update_logging.h"
#include "update/update_relaunch.h"
#include "update/update_user_message.h"

namespace velmora::update {
namespace {

// The moment is taken inside the step, right after the check returns, so lateness is judged by
// when the check ended and not by when the waiter woke up.
struct FinishedCheck {
    std::expected<UpdateInfo, UpdateError> result;
    std::chrono::steady_clock::time_point at;
};

// The failure callback owns the logger and the text, so it does not depend on this call still
// being on the stack. It joins failure_line and the error as they are, so the text has to bring
// its own separator at the end.
void send_logged(UpdateManager& manager, const char* event, json::Json payload,
                 std::shared_ptr<spdlog::logger> log, std::string failure_line) {
    manager.send(event, std::move(payload),
                 [log = std::move(log), line = std::move(failure_line)](const std::string& error) {
                     log->error("{}{}", line, error);
                 });
}

std::string latest_or_unknown(const UpdateInfo& info) {
    return info.latest_version.value_or("unknown");
}

void send_timeout_event(UpdateManager& manager) {
    json::Json payload = json::Json::object();
    payload["reason"] = "startup_timeout";
    payload["message"] = "Update check timed out during startup";
    payload["fallback_applied"] = true;
    send_logged(manager, "update-startup-timeout", std::move(payload), update_log(),
                "🔄 [UPDATE] Failed to emit startup timeout event: ");
}

}  // namespace

UpdateInfo startup_update_check(UpdateManager& manager) {
    update_log()->info("🔄 [UPDATE] Performing startup update check with enhanced fallback...");
    Clock* clock = &manager.clock();
    const auto deadline = clock->now() + kStartupCheckLimit;
    // Gate and wait share one deadline: an event asked for at 2000 ms still passes, one at 2001 ms
    // is dropped. The step holds its own reference to the gate because it can outlive this call.
    const auto gate = std::make_shared<EventGate>(*clock, deadline);
    // The step is joined before the manager ends (its late work), so it may use the manager.
    auto finished = run_bounded<FinishedCheck>(
        *clock, kStartupCheckLimit, manager.stop(), manager.late_work(),
        [&manager, gate, clock](std::stop_token stop) {
            UpdateManager gated(manager, gate, std::move(stop));
            auto result = check_for_updates(gated);
            return FinishedCheck{std::move(result), clock->now()};
        },
        [](FinishedCheck) {});

    // A result can arrive and still be late: a check that ended at 2100 ms is treated the same as
    // one that gave no result.
    if (!finished || finished->at > deadline) {
        // Closing comes before the timeout event, so the late check can post nothing behind it.
        // The timeout event goes through the outer manager, which this gate does not hold back.
        gate->close();
        if (manager.stop().stop_requested()) {
            // The program is ending: there is no page left to tell.
            return no_update_info(get_current_version(manager));
        }
        update_log()->warn(
            "🔄 [UPDATE] ⚠️ Startup update check timed out after 2 seconds (app startup "
            "continues)");
        auto fallback = no_update_info(get_current_version(manager));
        send_timeout_event(manager);
        return fallback;
    }
    // The check ended in time but failed. Unless it was stopped, check_for_updates has already
    // sent "update-error"; the handler adds the start-up event and supplies the fallback.
    if (!finished->result) {
        return handle_startup_check_failure(manager, std::move(finished->result.error()));
    }
    auto info = std::move(*finished->result);
    if (info.available) {
        update_log()->info("🔄 [UPDATE] ✅ Startup check found update: {} -> {}",
                           info.current_version, latest_or_unknown(info));
    } else {
        update_log()->info("🔄 [UPDATE] ✅ Startup check: no updates available");
    }
    return info;
}

UpdateInfo handle_startup_check_failure(UpdateManager& manager, UpdateError error) {
    const bool recoverable = is_recoverable(error.kind);
    update_log()->warn(
        "🔄 [UPDATE] ⚠️ Startup update check failed - Category: {} - Recoverable: {} - "
        "Error: "
        "{}",
        category_name(error.kind), recoverable, error.display());
    auto fallback = no_update_info(get_current_version(manager));
    json::Json payload = json::Json::object();
    payload["error_category"] = std::string(category_name(error.kind));
    payload["error_message"] = error.display();
    payload["user_message"] = update_error_user_message(error);
    payload["recoverable"] = recoverable;
    payload["fallback_applied"] = true;
    payload["app_continues"] = true;
    send_logged(manager, "update-startup-failure", std::move(payload), update_log(),
                "🔄 [UPDATE] Failed to emit startup failure event: ");
    update_log()->info(
        "🔄 [UPDATE] ℹ️ Applied startup fallback - application will continue normally");
    update_log()->info(
        "🔄 [UPDATE] ℹ️ Users can manually check for updates later via Settings > O Nama");
    return fallback;
}

void run_startup_update_check(shell::Shell& app, Clock& clock) {
    const auto log = startup_log();
    log->info("🔄 [STARTUP] Starting background update check...");
    UpdateManager manager(app, clock);
    const auto info = startup_update_check(manager);
    // A stopped check also answers with the not-found form, so without this test the end of the
    // program would be logged and reported as "no updates available".
    if (manager.stop().stop_requested()) {
        log->info("🔄 [STARTUP] Background update check abandoned: the program is ending");
        return;
    }
    bool relaunch = false;
    if (info.available) {
        log->info("🔄 [STARTUP] ✅ Update available on startup: {} -> {}", info.current_version,
                  latest_or_unknown(info));
        send_logged(manager, "startup-update-available", json::Json(update_info_json(info)), log,
                    "🔄 [STARTUP] Failed to emit startup-update-available event: ");
        log->info("🔄 [STARTUP] Starting automatic update installation...");
        // The installation makes its own full check with retries, so it does not depend on the
        // offer found above.
        const auto installed = install_update_once(manager);
        if (installed.result) {
            log->info("🔄 [STARTUP] ✅ Automatic update installation completed successfully");
            // A request that merely shared another's result leaves the relaunch to the one that
            // led, so the program is not relaunched twice.
            relaunch = installed.led;
        } else {
            log->error("🔄 [STARTUP] ❌ Automatic update installation failed: {}",
                       installed.result.error().display());
        }
    } else {
        log->info("🔄 [STARTUP] ✅ No updates available on startup");
        log->info("🔄 [STARTUP] Emitting startup-update-check-complete event to frontend...");
        manager.send(
            "startup-update-check-complete", json::Json(update_info_json(info)),
            [log](const std::string& error) {
                log->error("🔄 [STARTUP] Failed to emit startup-update-check-complete event: {}",
                           error);
            },
            [log] {
                log->info(
                    "🔄 [STARTUP] ✅ startup-update-check-complete event emitted "
                    "successfully");
            });
    }
    log->info("🔄 [STARTUP] Background update check completed");
    // The relaunch comes last so that the closing log line is written before the program ends.
    if (relaunch) {
        relaunch_after_update(app);
    }
}

}  // namespace velmora::update
