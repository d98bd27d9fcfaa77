/*
 * Holds what an update operation runs on and queues its events for the page. A root manager
 * creates the outbox and watches the program's shutdown token; a derived one shares the parent's
 * outbox but brings its own gate and stop token. Sending posts to that outbox, through the gate
 * where there is one, and then drains it.
 */
#include "update/update_manager.h"

#include "update/update_logging.h"
#include "update/update_shutdown.h"

namespace velmora::update {

UpdateManager::UpdateManager(shell::Shell& app, Clock& clock, UpdateRetryConfig retry)
    : app_(&app),
      clock_(&clock),
      retry_(retry),
      outbox_(std::make_shared<EventOutbox>(app)),
      stop_(update_shutdown_token(app)) {}

UpdateManager::UpdateManager(const UpdateManager& parent, std::shared_ptr<EventGate> gate,
                             std::stop_token stop)
    : app_(parent.app_),
      clock_(parent.clock_),
      retry_(parent.retry_),
      outbox_(parent.outbox_),
      gate_(std::move(gate)),
      stop_(std::move(stop)) {}

void UpdateManager::send(std::string event, json::Json payload, EventOutbox::FailureLog on_failure,
                         std::function<void()> on_sent) {
    // Moves the arguments out, so it may run at most once per call: either inside the gate's admit
    // or directly.
    auto post = [&] {
        outbox_->post(std::move(event), std::move(payload), std::move(on_failure),
                      std::move(on_sent));
    };
    if (gate_) {
        if (!gate_->admit(post)) {
            return;
        }
    } else {
        post();
    }
    outbox_->drain();
}

std::string get_current_version(const UpdateManager& manager) {
    auto version = manager.app().package_version();
    if (!version.empty()) {
        return version;
    }
    update_log()->warn("🔄 [UPDATE] Could not determine current version, using default");
    return "1.0.0";
}

}  // namespace velmora::update
