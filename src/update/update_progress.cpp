/*
 * Wraps a stage, a percentage and a message in an "update-progress" event and passes it to the
 * manager's queue. Both entry points end in send_progress, which attaches the error logging.
 */
#include "update/update_progress.h"

#include "update/update_logging.h"

namespace velmora::update {

void send_progress(UpdateManager& manager, UpdateProgressEvent event, std::string failure_line) {
    manager.send("update-progress", json::Json(update_progress_json(event)),
                 [line = std::move(failure_line)](const std::string& error) {
                     update_log()->error("{}{}", line, error);
                 });
}

void emit_update_progress(UpdateManager& manager, UpdateStage stage, double progress,
                          const std::string& message) {
    UpdateProgressEvent event{std::move(stage), progress, message};
    // Reads the message from the event, so it has to come before the move below.
    update_log()->debug("🔄 [UPDATE] Progress: {:.1f}% - {}", progress, event.message);
    send_progress(manager, std::move(event), "🔄 [UPDATE] Failed to emit progress event: ");
}

}  // namespace velmora::update
