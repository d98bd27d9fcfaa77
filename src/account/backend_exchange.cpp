/*
 * Sends a request under the backend's shutdown token and sorts the outcome by whether a reply
 * status arrived.
 */
#include "account/backend_exchange.h"

#include "api/backend_shutdown.h"

namespace velmora::account {

std::expected<BackendReply, std::string> exchange(shell::Shell& app, http::Request request) {
    request.stop = api::backend_shutdown_token(app);
    auto response = http::perform(request);
    if (response) {
        return BackendReply{response->status, std::move(response->body), {}};
    }
    // A nonzero status means the reply had begun, so callers can still judge it without a body.
    if (response.error().status != 0) {
        return BackendReply{response.error().status, std::nullopt, response.error().message};
    }
    return std::unexpected(response.error().message);
}

}  // namespace velmora::account
