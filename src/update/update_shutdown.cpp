#include "update/update_shutdown.h"

#include <memory>

namespace velmora::update {
namespace {

UpdateShutdown& shutdown_of(shell::Shell& app) {
    if (auto existing = app.state().get<UpdateShutdown>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<UpdateShutdown>());
    return *app.state().get<UpdateShutdown>();
}

}  // namespace

std::stop_token update_shutdown_token(shell::Shell& app) {
    return shutdown_of(app).token();
}

void stop_update_work(shell::Shell& app) {
    shutdown_of(app).request();
}

}  // namespace velmora::update
