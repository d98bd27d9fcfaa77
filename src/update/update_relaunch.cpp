/*
 * Asks the registered update service, if there is one, for a relaunch, then ends the program with
 * code 0 after a short grace.
 */
#include "update/update_relaunch.h"

#include "update/update_logging.h"
#include "update/update_service.h"

namespace velmora::update {

void relaunch_after_update(shell::Shell& app) {
    if (const auto service = app.state().get<UpdateService>()) {
        service->schedule_relaunch();
    }
    update_log()->info("🔄 [UPDATE] Ending the program so the installed version starts");
    // When no timer can be started, the program exits at once.
    if (auto timer = app.start_timer(kAnswerGrace, [&app] { app.exit(0); }); !timer) {
        app.exit(0);
    }
}

}  // namespace velmora::update
