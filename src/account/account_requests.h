#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

class SessionStore;

// The backend's base address, read anew for every request.
using BackendBaseUrl = std::function<std::string()>;

// The four account requests against the backend. Each call loads what it needs anew and sends
// at most one request with a client of its own, which the program's end stops.
class AccountRequests {
  public:
    AccountRequests(const SessionStore& sessions, BackendBaseUrl base_url)
        : sessions_(sessions), base_url_(std::move(base_url)) {}

    // Answers the backend's `message`, or "User created successfully". Stores no session.
    std::expected<std::string, std::string> sign_up(
        shell::Shell& app, const std::string& email, const std::string& password,
        const std::optional<std::string>& first_name,
        const std::optional<std::string>& last_name) const;

    // Stores the session of a valid reply; answers "Signed in successfully".
    std::expected<std::string, std::string> sign_in(shell::Shell& app, const std::string& email,
                                                    const std::string& password) const;

    // Tells the backend (outcome ignored), then removes the session; "Signed out successfully".
    std::expected<std::string, std::string> sign_out(shell::Shell& app) const;

    // The object of `profile` and `usage_stats` as the backend sent them.
    std::expected<json::Json, std::string> user_profile(shell::Shell& app) const;

  private:
    const SessionStore& sessions_;
    BackendBaseUrl base_url_;
};

}  // namespace velmora::account
