/*
 * Carries sign-up, sign-in, sign-out and profile requests to the backend and turns each outcome
 * into a value or an error text. A request is built by json_post or authorised, sent with
 * exchange, and its reply is checked in steps: whether one came at all, whether its status is a
 * success, and whether its body reads as the expected record. The session store ties the methods
 * together: sign_in saves the session, user_profile and sign_out take the access token from it,
 * and sign_out clears it.
 */
#include "account/account_requests.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "account/auth_records.h"
#include "account/backend_exchange.h"
#include "account/session_store.h"
#include "common/log_masking.h"
#include "common/logging.h"
#include "http/http_client.h"
#include "http/request_address.h"

namespace velmora::account {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Carries no Authorization header: sign-up and sign-in use it, and they run before there is a
// token.
http::Request json_post(const std::string& url, std::string body) {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    return request;
}

// For requests made on behalf of a stored session; they send the token and no body.
http::Request authorised(std::string method, const std::string& url, const std::string& token) {
    http::Request request;
    request.method = std::move(method);
    request.url = url;
    request.headers.push_back({"Authorization", "Bearer " + token});
    return request;
}

// The record of a success reply, or "Failed to parse {request} response: {e}" when its body
// broke off or does not read as the record.
template <typename Parse>
auto read_success_reply(const BackendReply& reply, std::string_view request, Parse parse)
    -> std::expected<typename std::invoke_result_t<Parse, std::string_view>::value_type,
                     std::string> {
    // A success status does not promise a whole body: the connection may break after the headers,
    // and then body_error tells why.
    if (!reply.body) {
        return std::unexpected(
            fmt::format("Failed to parse {} response: {}", request, reply.body_error));
    }
    // The return type follows from the parser, so one function serves both the auth and the
    // profile record. Each parser must return a std::expected whose error can be formatted as
    // text.
    auto parsed = parse(*reply.body);
    if (!parsed) {
        return std::unexpected(
            fmt::format("Failed to parse {} response: {}", request, parsed.error()));
    }
    return std::move(*parsed);
}

// A failure reply's body as a log line may show it: a backend may echo the request, e-mail
// address and password included, so only its length is kept.
std::string loggable_body(const BackendReply& reply) {
    return reply.body ? logging::masked(*reply.body) : reply.body_text();
}

// Statuses with which the backend rejects the credentials themselves; any other failure is the
// server's, and must not read as a wrong password.
bool rejects_credentials(long status) {
    return status == 400 || status == 401 || status == 403;
}

}  // namespace

// A successful sign-up saves no session, so the user still has to sign in afterwards.
std::expected<std::string, std::string> AccountRequests::sign_up(
    shell::Shell& app, const std::string& email, const std::string& password,
    const std::optional<std::string>& first_name,
    const std::optional<std::string>& last_name) const {
    log()->info("Attempting to sign up user: {}", logging::masked(email));
    // base_url_ is called anew for each request, so the address is the one in force at that
    // moment.
    auto reply =
        exchange(app, json_post(http::request_address(base_url_(), "/api/auth/signup"),
                                auth_request_body(email, password, first_name, last_name)));
    if (!reply) {
        return std::unexpected(fmt::format("Failed to send signup request: {}", reply.error()));
    }
    if (!reply->success()) {
        // The caller gets the backend's own text, which may say why the sign-up was refused, while
        // the log gets only the form from loggable_body.
        const auto text = reply->body_text();
        log()->error("Signup failed: {}", loggable_body(*reply));
        return std::unexpected(fmt::format("Signup failed: {}", text));
    }
    auto answer = read_success_reply(*reply, "signup", parse_auth_response);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    log()->info("User signup successful: {}", logging::masked(email));
    // The message is optional in the reply, so a success without one still answers with a text.
    return answer->message.value_or("User created successfully");
}

std::expected<std::string, std::string> AccountRequests::sign_in(
    shell::Shell& app, const std::string& email, const std::string& password) const {
    log()->info("Attempting to sign in user: {}", logging::masked(email));
    // Sign-in shares the body builder with sign-up and passes no names.
    auto reply =
        exchange(app, json_post(http::request_address(base_url_(), "/api/auth/signin"),
                                auth_request_body(email, password, std::nullopt, std::nullopt)));
    if (!reply) {
        return std::unexpected(fmt::format("Failed to send signin request: {}", reply.error()));
    }
    if (!reply->success()) {
        log()->error("Signin failed: {}", loggable_body(*reply));
        // A 401 answers "Invalid email or password", a 503 "Signin failed: server error (HTTP
        // 503)". Neither includes the reply's body, unlike the answer of sign_up.
        if (rejects_credentials(reply->status)) {
            return std::unexpected(std::string("Invalid email or password"));
        }
        return std::unexpected(fmt::format("Signin failed: server error (HTTP {})", reply->status));
    }
    auto answer = read_success_reply(*reply, "signin", parse_auth_response);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // A reply can parse and still not make a session; that is an error too, and nothing is saved.
    // The e-mail typed by the user is passed along with the reply.
    auto session = session_from_signin(*answer, email);
    if (!session) {
        return std::unexpected(std::string("Invalid response from server"));
    }
    // Success is reported only once the session is stored. If saving fails the sign-in fails as a
    // whole, even though the backend accepted it, because later requests take their token from the
    // store.
    if (auto saved = sessions_.save(app, *session); !saved) {
        return std::unexpected(saved.error());
    }
    log()->info("User signin successful: {}", logging::masked(email));
    return std::string("Signed in successfully");
}

std::expected<std::string, std::string> AccountRequests::sign_out(shell::Shell& app) const {
    log()->info("Signing out user");
    // Loading has to come before the clear below, which removes the token the backend needs. A
    // session that is missing or cannot be loaded just skips the request, and the sign-out goes
    // on.
    if (auto session = sessions_.load(app); session && session->has_value()) {
        // The local sign-out must not depend on the backend: whatever it answers is dropped.
        (void)exchange(app,
                       authorised("POST", http::request_address(base_url_(), "/api/auth/signout"),
                                  (*session)->access_token));
    }
    // Only this step can make a sign-out fail.
    auto cleared = sessions_.clear(app);
    if (!cleared) {
        return std::unexpected(cleared.error());
    }
    log()->info("User signed out successfully");
    return std::string("Signed out successfully");
}

std::expected<json::Json, std::string> AccountRequests::user_profile(shell::Shell& app) const {
    // A store that could not be read gives its own error, while an empty one means nobody is
    // signed in. In both cases no request is sent.
    auto session = sessions_.load(app);
    if (!session) {
        return std::unexpected(session.error());
    }
    if (!session->has_value()) {
        return std::unexpected(std::string("User not authenticated"));
    }
    auto reply =
        exchange(app, authorised("GET", http::request_address(base_url_(), "/api/user/profile"),
                                 (*session)->access_token));
    if (!reply) {
        return std::unexpected(fmt::format("Failed to fetch user profile: {}", reply.error()));
    }
    if (reply->success()) {
        return read_success_reply(*reply, "profile", parse_profile_response);
    }
    // A 401 here means the backend no longer takes the stored token, so the user is asked to log
    // in again. The session itself stays in the store until a sign-out clears it or a new sign-in
    // saves over it. Other failures, such as a 500, pass on the reply's text.
    if (reply->status == 401) {
        return std::unexpected(std::string("Authentication expired. Please log in again."));
    }
    return std::unexpected(fmt::format("Failed to fetch profile: {}", reply->body_text()));
}

}  // namespace velmora::account
