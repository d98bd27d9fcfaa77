/*
 * Turns update operations into commands the page can call. Each body builds a manager for its own
 * call, runs the operation, and answers with JSON or with the error's display text. The two
 * installing commands go through install_update_once, so they share a running installation with
 * the start-up task and relaunch only if they led it. The registration at the end binds the bodies
 * to one shared clock.
 */
#include "update/update_commands.h"

#include "shell/shell.h"
#include "update/installation_flight.h"
#include "update/startup_update_check.h"
#include "update/update_check.h"
#include "update/update_logging.h"
#include "update/update_manager.h"
#include "update/update_relaunch.h"

namespace velmora::update {
namespace {

using shell::CommandContext;
using shell::CommandResult;

// The answer keeps the kind's prefix, since the page reads the kind from it: DiskSpace with the
// message "disk full" becomes "Disk space error: disk full".
std::unexpected<std::string> error_answer(const UpdateError& error) {
    return std::unexpected(error.display());
}

// The page hears of the outcome twice, through the events check_for_updates sends and through this
// answer. Finding no update is a success with available unset, not an error.
CommandResult check_for_updates_command(shell::Shell& app, Clock& clock) {
    UpdateManager manager(app, clock);
    auto info = check_for_updates(manager);
    if (!info) {
        update_log()->error("🔄 [UPDATE] Command check_for_updates failed: {}",
                            info.error().display());
        return error_answer(info.error());
    }
    return json::Json(update_info_json(*info));
}

// The outcome is declared outside the inner scope so that it survives the manager, which ends,
// along with its late work, before the answer is made or a relaunch is asked for.
CommandResult install_update_command(shell::Shell& app, Clock& clock) {
    FlightOutcome installed;
    {
        UpdateManager manager(app, clock);
        installed = install_update_once(manager);
    }
    if (!installed.result) {
        update_log()->error("🔄 [UPDATE] Command install_update failed: {}",
                            installed.result.error().display());
        return error_answer(installed.result.error());
    }
    update_log()->info("🔄 [UPDATE] Command install_update completed successfully");
    // A request that waited for another's installation, or came after a successful one, still
    // answers success but must not start a second relaunch.
    if (installed.led) {
        relaunch_after_update(app);
    }
    return json::Json("Update installed successfully");
}

// Checks once without events, then installs through the flight. The quick check decides whether
// there is anything to install and supplies the version named in the answer; the installation then
// runs the full check itself, so progress events start there.
CommandResult manual_update_check_and_install_command(shell::Shell& app, Clock& clock) {
    UpdateManager manager(app, clock);
    update_log()->info("🔄 [UPDATE] Manual update check and install requested");
    auto info = check_for_updates_simple(manager);
    if (!info) {
        update_log()->error("🔄 [UPDATE] Manual update check failed: {}", info.error().display());
        return error_answer(info.error());
    }
    // Having nothing to install is an ordinary answer, so the page has to tell it from an
    // installation by the text.
    if (!info->available) {
        const std::string text = "No updates available";
        update_log()->info("🔄 [UPDATE] Manual check: {}", text);
        return json::Json(text);
    }
    update_log()->info("🔄 [UPDATE] Manual check found update, starting installation...");
    const auto installed = install_update_once(manager);
    if (!installed.result) {
        update_log()->error("🔄 [UPDATE] Manual update installation failed: {}",
                            installed.result.error().display());
        return error_answer(installed.result.error());
    }
    const std::string text =
        "Update to version " + info->latest_version.value_or("unknown") + " installed successfully";
    update_log()->info("🔄 [UPDATE] {}", text);
    if (installed.led) {
        relaunch_after_update(app);
    }
    return json::Json(text);
}

// Has no error branch because startup_update_check answers a timeout or a failure with the
// fallback. It reports a found update without installing it. A step that overran the limit is
// joined when the inner scope ends, so the answer can come later than the 2 seconds.
CommandResult startup_update_check_command(shell::Shell& app, Clock& clock) {
    UpdateInfo info;
    {
        UpdateManager manager(app, clock);
        info = startup_update_check(manager);
    }
    update_log()->info("🔄 [UPDATE] Command startup_update_check completed");
    return json::Json(update_info_json(info));
}

CommandResult get_current_version_command(shell::Shell& app, Clock& clock) {
    UpdateManager manager(app, clock);
    auto version = get_current_version(manager);
    update_log()->info("🔄 [UPDATE] Command get_current_version returned: {}", version);
    return json::Json(std::move(version));
}

}  // namespace

// A new command needs a body with the Body signature and a row in this table. The names are string
// literals and the bodies plain functions, so both stay valid after the table is gone.
void register_update_commands(shell::CommandRegistry& registry, Clock& clock) {
    using Body = CommandResult (*)(shell::Shell&, Clock&);
    const std::pair<const char*, Body> commands[] = {
        {"check_for_updates_command", check_for_updates_command},
        {"install_update_command", install_update_command},
        {"manual_update_check_and_install_command", manual_update_check_and_install_command},
        {"startup_update_check_command", startup_update_check_command},
        {"get_current_version_command", get_current_version_command},
    };
    for (const auto& [name, body] : commands) {
        // The body pointer is copied into the handler because the loop's binding ends here, while
        // the clock is held by reference and used at every later call.
        registry.add({name, true, {}, shell::RunMode::Task, [body, &clock](CommandContext& call) {
                          return body(call.app, clock);
                      }});
    }
}

}  // namespace velmora::update
