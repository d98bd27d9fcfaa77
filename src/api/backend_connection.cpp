/*
 * Settles the address, the token and the outcome of a backend request. A caller gets the token
 * from authorise first, builds its request on the base address, and hands it to exchange, which
 * turns the reply into a body or one error text. Redirect texts are built and recognised from the
 * same two constants, so both sides stay in step.
 */
#include "api/backend_connection.h"

#include <fmt/format.h>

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

constexpr std::string_view kRedirectPrefix = "API error: HTTP ";
constexpr std::string_view kRedirectSuffix = " redirect, not followed";

}  // namespace

std::string redirect_error(long status) {
    return fmt::format("{}{}{}", kRedirectPrefix, status, kRedirectSuffix);
}

bool is_redirect_error(std::string_view error) {
    if (!error.starts_with(kRedirectPrefix) || !error.ends_with(kRedirectSuffix)) {
        return false;
    }
    // For redirect_error(302) this leaves "302". A text where prefix and suffix share their space
    // makes the count wrap round, so substr takes the rest, whose letters fail the digit test.
    const auto status = error.substr(
        kRedirectPrefix.size(), error.size() - kRedirectPrefix.size() - kRedirectSuffix.size());
    return !status.empty() && status.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string backend_base_url() {
    const char* value = std::getenv("BACKEND_URL");
    if (value == nullptr) {
        return std::string(kDefaultBackendUrl);
    }
    const std::string text(value);
    // A value that lossy_utf8 leaves unchanged was valid; a single bad byte turns into U+FFFD, and
    // the whole value gives way to the default.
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
    // Without a status there is no reply to judge. A failure that has one is judged by it below,
    // so a 401 whose body broke off still reads as expired.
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
    if (status >= 300 && status <= 399) {
        // Redirects are not followed, and their bodies are rarely more than empty: without the
        // status the text would tell nothing of what happened.
        return std::unexpected(redirect_error(status));
    }
    // A 500 with the body "busy" gives "API error: busy"; if the body broke off, "Unknown error"
    // takes its place.
    return std::unexpected("API error: " +
                           (reply ? lossy_utf8(reply->body) : std::string("Unknown error")));
}

}  // namespace velmora::api
