#pragma once

// The rules every backend request follows: where the base address comes from, whose token
// authorises it, and how a reply becomes a result or an error text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::api {

// Used when BACKEND_URL is not set (or not valid Unicode): the local development server.
inline constexpr std::string_view kDefaultBackendUrl = "http://127.0.0.1:8000";

inline constexpr std::string_view kUserNotAuthenticated = "User not authenticated";
inline constexpr std::string_view kAuthenticationExpired =
    "Authentication expired. Please log in again.";

// BACKEND_URL as it is now, verbatim (even empty), else the default.
std::string backend_base_url();

// The stored session as these requests need it; the account subsystem provides it.
class SessionSource {
  public:
    virtual ~SessionSource() = default;
    // The signed-in user's access token; none when nobody is signed in; an error text when the
    // stored session cannot be had at all.
    virtual std::expected<std::optional<std::string>, std::string> access_token(
        shell::Shell& app) = 0;
};

// What one backend request needs besides its own input.
struct BackendAccess {
    std::shared_ptr<SessionSource> sessions;
    std::function<std::string()> base_url = backend_base_url;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Generous, as the backend may think for minutes over a long recording and nothing moves
    // meanwhile; the deadline is what bounds a request.
    std::uint32_t low_speed_bytes_per_second = 100;
    std::chrono::seconds low_speed_window{std::chrono::minutes(5)};
    // The whole of one request; the retry loops give each attempt no more than their own
    // deadline leaves.
    std::chrono::milliseconds deadline{std::chrono::minutes(5)};
    // Ends a request, and the waits of the loops around it, at once (the program's end).
    std::stop_token stop;
};

// Step one of an authorised request: the token, or the text the request fails with.
std::expected<std::string, std::string> authorise(const BackendAccess& access, shell::Shell& app);

// Sends one request and judges the reply: the body of a 2xx reply, or the request's error
// text ("Failed to send request: ...", "Failed to create multipart: ...", "Failed to parse
// response: ..." for a 2xx body that broke off, the expiry text for 401, redirect_error for
// 3xx, "API error: {body}").
std::expected<std::string, std::string> exchange(const http::Request& request);

// "API error: HTTP {status} redirect, not followed": redirects are never followed.
std::string redirect_error(long status);

// Whether `error` is a redirect_error text, which holds nothing of the reply.
bool is_redirect_error(std::string_view error);

}  // namespace velmora::api
