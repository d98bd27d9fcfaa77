/*
 * Asks the update service whether a newer version is offered, in a full and a simple form. Both go
 * through run_updater_check, which takes a fresh updater and turns the service's error text into
 * an UpdateError. The full form wraps that call in a time limit and retries, reports progress, and
 * tells the page the outcome; the simple form calls it once and leaves all reporting beyond the
 * log to its caller. In the results the outer expected means the check worked, and the inner
 * optional holds an offer or, when empty, no update.
 */
#include "update/update_check.h"

#include "common/bounded_work.h"
#include "update/update_error_classifier.h"
#include "update/update_logging.h"
#include "update/update_progress.h"
#include "update/update_retry.h"
#include "update/update_user_message.h"

namespace velmora::update {
namespace {

// Serves as both the log text and the error message. The 3 is written out by hand, so it has to
// change together with kCheckAttemptLimit.
constexpr const char* kAttemptTimedOut = "Update check timed out after 3 seconds";

// A check's result with the moment it came, so a result that came after the deadline in
// virtual time counts as late even when the waiter has not looked yet.
struct FinishedCheck {
    CheckOutcome outcome;
    std::chrono::steady_clock::time_point at;
};

// Runs one check as a bounded step and turns a missing or late result into a Timeout error, a kind
// marked as worth another attempt. With a start at 0 ms, a check that ends at 3000 ms still counts
// and one that ends at 3001 ms does not. The step captures the shell and the clock by pointer, so
// both have to live until it is joined.
CheckOutcome bounded_check_attempt(UpdateManager& manager) {
    const std::stop_token& stop = manager.stop();
    shell::Shell* app = &manager.app();
    Clock* clock = &manager.clock();
    const auto deadline = clock->now() + kCheckAttemptLimit;
    auto finished = run_bounded<FinishedCheck>(
        *clock, kCheckAttemptLimit, stop, manager.late_work(),
        [app, clock](std::stop_token step_stop) {
            auto outcome = run_updater_check(*app, step_stop);
            return FinishedCheck{std::move(outcome), clock->now()};
        },
        [](FinishedCheck) {});
    if (finished && finished->at <= deadline) {
        return std::move(finished->outcome);
    }
    // Tested before the timeout is reported, because a stopped wait would otherwise be logged as a
    // check that took too long.
    if (stop.stop_requested()) {
        // Nobody reads this: the caller gave up on the whole check.
        return std::unexpected(UpdateError{UpdateErrorKind::General, "Update check abandoned"});
    }
    update_log()->warn("🔄 [UPDATE] ⚠️ {}", kAttemptTimedOut);
    return std::unexpected(UpdateError{UpdateErrorKind::Timeout, kAttemptTimedOut});
}

std::string event_failure_line(const char* event, const std::string& error) {
    return std::string("🔄 [UPDATE] Failed to emit ") + event + " event: " + error;
}

// The callback copies the pointer and not the characters, so event has to be a string literal or
// otherwise outlive the sending. The finished line is logged as an argument of "{}", so braces in
// an error text are not read as placeholders.
void send_info(UpdateManager& manager, const char* event, const UpdateInfo& info) {
    manager.send(event, json::Json(update_info_json(info)), [event](const std::string& error) {
        update_log()->error("{}", event_failure_line(event, error));
    });
}

}  // namespace

std::expected<std::unique_ptr<Updater>, std::string> obtain_updater(shell::Shell& app) {
    const auto service = app.state().get<UpdateService>();
    if (!service) {
        return std::unexpected(std::string("the update service is not available in this build"));
    }
    return service->updater();
}

// A missing updater becomes a General error without looking at its text, while a failed check is
// sorted by its keywords. A stop silences the log lines, but the error is still returned.
CheckOutcome run_updater_check(shell::Shell& app, std::stop_token stop) {
    auto updater = obtain_updater(app);
    if (!updater) {
        if (!stop.stop_requested()) {
            update_log()->error("🔄 [UPDATE] Failed to get updater instance: {}", updater.error());
        }
        return std::unexpected(
            UpdateError{UpdateErrorKind::General, "Failed to get updater: " + updater.error()});
    }
    auto checked = (*updater)->check(stop);
    if (!checked) {
        if (!stop.stop_requested()) {
            update_log()->error("🔄 [UPDATE] Updater check failed: {}", checked.error());
        }
        // A text such as "DNS lookup failed" contains "dns" once lowered and so becomes a Network
        // error with its wording kept.
        return std::unexpected(classify_update_error(std::move(checked.error())));
    }
    return std::move(*checked);
}

UpdateInfo offered_update_info(std::string current_version, const OfferedUpdate& offer) {
    UpdateInfo info;
    info.available = true;
    info.current_version = std::move(current_version);
    info.latest_version = offer.version;
    info.download_url = offer.download_url;
    info.release_notes = offer.release_notes;
    return info;
}

// The current version is read once, ahead of the attempts, so the log and the answer name the same
// one however many attempts follow. The page gets a single closing event after the last attempt,
// not one for each attempt.
std::expected<UpdateInfo, UpdateError> check_for_updates(UpdateManager& manager) {
    const std::stop_token& stop = manager.stop();
    update_log()->info("🔄 [UPDATE] Starting update check with enhanced error handling...");
    emit_update_progress(manager, UpdateStage{UpdateStageKind::Checking}, 0,
                         "Checking for updates...");
    const auto current = get_current_version(manager);
    update_log()->info("🔄 [UPDATE] Current version: {}", current);

    auto result = retry_with_backoff(
        manager, "update_check", [&] { return bounded_check_attempt(manager); }, stop);
    // Comes before any look at the result: after a stop even a successful answer is discarded, so
    // nothing more is logged or sent for a caller that has given up.
    if (stop.stop_requested()) {
        return std::unexpected(UpdateError{UpdateErrorKind::General, "Update check abandoned"});
    }
    if (!result) {
        const auto& error = result.error();
        update_log()->error("🔄 [UPDATE] ❌ Update check failed after all retry attempts: {}",
                            error.display());
        const auto message = update_error_user_message(error);
        // The progress carries the sentence meant for the user, while "update-error" carries a
        // payload built from the error itself.
        emit_update_progress(manager, UpdateStage::error(message), 0, message);
        manager.send("update-error", update_error_payload(error), [](const std::string& e) {
            update_log()->error("{}", event_failure_line("update-error", e));
        });
        // The error is moved out last because the reference used above points into result.
        return std::unexpected(std::move(result.error()));
    }
    if (const auto& offer = *result) {
        update_log()->info("🔄 [UPDATE] ✅ Update available: {} -> {}", current, offer->version);
        auto info = offered_update_info(current, *offer);
        send_info(manager, "update-available", info);
        return info;
    }
    update_log()->info("🔄 [UPDATE] ✅ No updates available");
    auto info = no_update_info(current);
    send_info(manager, "no-update-available", info);
    return info;
}

// A failure here is logged and returned but not sent to the page, so the caller has to pass it on.
// Without a time limit, the call lasts as long as the updater's own check does.
std::expected<UpdateInfo, UpdateError> check_for_updates_simple(UpdateManager& manager) {
    update_log()->info("🔄 [UPDATE] Performing simple update check (no progress events)");
    const auto current = get_current_version(manager);
    update_log()->info("🔄 [UPDATE] Current version: {}", current);
    auto result = run_updater_check(manager.app(), manager.stop());
    if (!result) {
        update_log()->error("🔄 [UPDATE] ❌ Simple check failed: {}", result.error().display());
        return std::unexpected(std::move(result.error()));
    }
    if (const auto& offer = *result) {
        update_log()->info("🔄 [UPDATE] ✅ Simple check - Update available: {} -> {}", current,
                           offer->version);
        return offered_update_info(current, *offer);
    }
    update_log()->info("🔄 [UPDATE] ✅ Simple check - No updates available");
    return no_update_info(current);
}

}  // namespace velmora::update
