#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/user_session.h"
#include "common/json.h"

namespace velmora::account {

// The compact JSON body of sign-up and sign-in: `email`, `password`, `first_name`,
// `last_name`, always all four, an absent name as null.
std::string auth_request_body(const std::string& email, const std::string& password,
                              const std::optional<std::string>& first_name,
                              const std::optional<std::string>& last_name);

// The success reply of sign-up and sign-in; every field may be absent (missing or null).
struct AuthResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<json::Json> user;
    std::optional<std::string> message;
};

// Reads a reply body ("struct AuthResponse" in messages).
std::expected<AuthResponse, std::string> parse_auth_response(std::string_view body);

// The session a sign-in reply stands for: none unless both tokens and `user` are there.
// `user_id` is `user.id` when that is a string, else empty; `email` is `user.email` when that
// is a string, else the address as typed.
std::optional<UserSession> session_from_signin(const AuthResponse& reply,
                                               const std::string& typed_email);

// Reads the profile reply ("struct UserProfileResponse"): both `profile` and `usage_stats`
// required, each any JSON value; answers the object of the two, values passed through.
std::expected<json::Json, std::string> parse_profile_response(std::string_view body);

}  // namespace velmora::account
