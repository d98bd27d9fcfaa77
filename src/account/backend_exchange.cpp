#include "account/backend_exchange.h"

namespace velmora::account {

std::expected<BackendReply, std::string> exchange(const http::Request& request) {
    auto response = http::perform(request);
    if (response) {
        return BackendReply{response->status, std::move(response->body), {}};
    }
    if (response.error().status != 0) {
        return BackendReply{response.error().status, std::nullopt, response.error().message};
    }
    return std::unexpected(response.error().message);
}

}  // namespace velmora::account
