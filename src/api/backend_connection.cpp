#include "api/backend_connection.h"

#include <cstdlib>

#include "common/json.h"

namespace velmora::api {

namespace {

// Invalid UTF-8 sequences become U+FFFD, so the text can travel as a JSON string.
std::string lossy_utf8(std::string_view bytes) {
    const std::string escaped =
        json::Json(std::string(bytes)).dump(-1, ' ', false, json::Json::error_handler_t::replace);
    return json::Json::parse(escaped).get<std::string>();
}

}  // namespace

std::string backend_base_url() {
    const char* value = std::getenv("BACKEND_URL");
    if (value == nullptr) {
        return std::string(kDefaultBackendUrl);
    }
    const std::string text(value);
    return lossy_utf8(text) == text ? text : std::string(kDefaultBackendUrl);
}

std::expected<std::string, std::string> authorise(const BackendAccess& access, shell::Shell& app) {
    auto token = access.sessions->access_token(app);
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    if (!token->has_value()) {
        return std::unexpected(std::string(kUserNotAuthenticated));
    }
    return std::move(**token);
}

std::expected<std::string, std::string> exchange(const http::Request& request) {
    auto reply = http::perform(request);
    const long status = reply ? reply->status : reply.error().status;
    if (!reply && status == 0) {
        const char* prefix = reply.error().kind == http::ErrorKind::Multipart
                                 ? "Failed to create multipart: "
                                 : "Failed to send request: ";
        return std::unexpected(prefix + reply.error().message);
    }
    if (status >= 200 && status <= 299) {
        if (!reply) {
            return std::unexpected("Failed to parse response: " + reply.error().message);
        }
        return std::move(reply->body);
    }
    if (status == 401) {
        return std::unexpected(std::string(kAuthenticationExpired));
    }
    return std::unexpected("API error: " +
                           (reply ? lossy_utf8(reply->body) : std::string("Unknown error")));
}

}  // namespace velmora::api
