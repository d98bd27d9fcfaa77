#include "api/backend_shutdown.h"

#include <memory>

namespace velmora::api {
namespace {

BackendShutdown& shutdown_of(shell::Shell& app) {
    if (auto existing = app.state().get<BackendShutdown>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<BackendShutdown>());
    return *app.state().get<BackendShutdown>();
}

}  // namespace

std::stop_token backend_shutdown_token(shell::Shell& app) {
    return shutdown_of(app).token();
}

void stop_backend_requests(shell::Shell& app) {
    shutdown_of(app).request();
}

}  // namespace velmora::api
