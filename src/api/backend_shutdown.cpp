/*
 * Hands out and raises the stop signal of backend requests; both functions name the same tag, so
 * they meet.
 */
#include "api/backend_shutdown.h"

#include "shell/shutdown_signal.h"

namespace velmora::api {
namespace {
// Needs no definition, being only a template argument.
struct BackendRequests;
}  // namespace

std::stop_token backend_shutdown_token(shell::Shell& app) {
    return shell::shutdown_signal<BackendRequests>(app).token();
}

void stop_backend_requests(shell::Shell& app) {
    shell::shutdown_signal<BackendRequests>(app).raise();
}

}  // namespace velmora::api
