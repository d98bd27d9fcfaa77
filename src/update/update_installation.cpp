/*
 * Installs an update as a retried sequence: full check, fresh updater, second check for the offer
 * itself, then download and installation. Every attempt starts again from the first check.
 * Progress climbs from 25 to 75 during the download, then to 90 and 100 once the update is
 * installed. The relaunch is left to the caller.
 */
#include "update/update_installation.h"

#include <algorithm>

#include "update/update_check.h"
#include "update/update_error_classifier.h"
#include "update/update_logging.h"
#include "update/update_progress.h"
#include "update/update_retry.h"
#include "update/update_user_message.h"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;

std::unexpected<UpdateError> general(std::string message) {
    return std::unexpected(UpdateError{UpdateErrorKind::General, std::move(message)});
}

// The callbacks refer to this call's locals, so the updater may use them only until
// download_and_install returns. The byte count starts at zero for each attempt, so a retried
// download begins its percentage anew.
std::expected<void, UpdateError> download_and_install(UpdateManager& manager, Updater& updater,
                                                      const OfferedUpdate& offer) {
    std::uint64_t received = 0;
    DownloadCallbacks callbacks;
    callbacks.on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        send_progress(
            manager,
            {UpdateStage{UpdateStageKind::Downloading}, download_percentage(received, total),
             "Downloaded " + std::to_string(chunk) + " bytes"},
            "🔄 [UPDATE] Failed to emit download progress: ");
    };
    // 75 is also the upper bound of download_percentage, so the bar does not fall back when the
    // download gives way to the installation.
    callbacks.on_download_finished = [&] {
        send_progress(manager,
                      {UpdateStage{UpdateStageKind::Installing}, 75, "Installing update..."},
                      "🔄 [UPDATE] Failed to emit install progress: ");
    };
    auto installed = updater.download_and_install(offer, callbacks, manager.stop());
    if (!installed) {
        update_log()->error("🔄 [UPDATE] ❌ Failed to install update: {}", installed.error());
        // The error text is moved into the classifier here, so it has to be logged first.
        auto error = classify_update_error(std::move(installed.error()));
        const auto message = update_error_user_message(error);
        emit_update_progress(manager, UpdateStage::error(message), 0, message);
        return std::unexpected(std::move(error));
    }
    update_log()->info("🔄 [UPDATE] ✅ Update installed successfully");
    emit_update_progress(manager, UpdateStage{UpdateStageKind::Restarting}, 90,
                         "Restarting application...");
    // The program's end cuts both pauses short: the update is installed either way.
    manager.clock().sleep_for(500ms, manager.stop());
    emit_update_progress(manager, UpdateStage{UpdateStageKind::Complete}, 100, "Update complete");
    manager.clock().sleep_for(1s, manager.stop());
    update_log()->info("🔄 [UPDATE] ✅ Update installation completed, application will restart");
    return {};
}

// check_for_updates retries on its own, so its attempts are nested inside those of the
// installation.
std::expected<void, UpdateError> installation_attempt(UpdateManager& manager) {
    auto checked = check_for_updates(manager);
    if (!checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (!checked->available) {
        constexpr const char* kNone = "No update available to install";
        update_log()->warn("🔄 [UPDATE] ⚠️ {}", kNone);
        // General is not marked recoverable, which suits this case: asking again at once would
        // hardly bring an update.
        return general(kNone);
    }
    auto updater = obtain_updater(manager.app());
    if (!updater) {
        update_log()->error("🔄 [UPDATE] Failed to get updater for installation: {}",
                            updater.error());
        return general("Failed to get updater: " + updater.error());
    }
    // The full check returns only an UpdateInfo, but the updater needs the OfferedUpdate, so the
    // service is asked again. This call has no time limit of its own.
    auto offered = (*updater)->check(manager.stop());
    if (!offered) {
        update_log()->error("🔄 [UPDATE] Failed to check for updates during installation: {}",
                            offered.error());
        return std::unexpected(classify_update_error(std::move(offered.error())));
    }
    // The offer can disappear between the two checks, so the first answer does not make this test
    // needless.
    if (!*offered) {
        constexpr const char* kGone = "No update available during installation";
        update_log()->warn("🔄 [UPDATE] ⚠️ {}", kGone);
        return general(kGone);
    }
    update_log()->info("🔄 [UPDATE] Installing update version: {}", (*offered)->version);
    emit_update_progress(manager, UpdateStage{UpdateStageKind::Downloading}, 25,
                         "Downloading update...");
    return download_and_install(manager, **updater, **offered);
}

}  // namespace

// Maps the download onto the 25 to 75 part of the bar: 50 of 200 bytes gives 25 + 0.25 * 50 =
// 37.5. An unknown or zero total gives a fixed 50, which also avoids dividing by zero. If more
// arrives than announced, say 300 of 200, the raw 100 is held at 75.
double download_percentage(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) {
        return 50;
    }
    const double share = static_cast<double>(received) / static_cast<double>(*total);
    return std::clamp(25 + share * 50, 25.0, 75.0);
}

// Does not guard against parallel runs itself; callers go through install_update_once for that.
std::expected<void, UpdateError> install_update(UpdateManager& manager) {
    update_log()->info("🔄 [UPDATE] Starting update installation with enhanced error handling...");
    return retry_with_backoff(
        manager, "update_installation", [&] { return installation_attempt(manager); },
        manager.stop());
}

}  // namespace velmora::update
