#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "account/user_session.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

class DataProtection;

// "user_session.json" in the application-data folder, protected for the current user. Nothing
// is kept in memory: every call works on the file, under the file's process-wide lock.
class SessionStore {
  public:
    explicit SessionStore(std::shared_ptr<DataProtection> protection)
        : protection_(std::move(protection)) {}

    // The stored session; none when there is no file or it cannot be read or parsed (an
    // unparsable file is deleted); an error text only when the folder cannot be had.
    std::expected<std::optional<UserSession>, std::string> load(shell::Shell& app) const;

    // Answers "User session saved".
    std::expected<std::string, std::string> save(shell::Shell& app,
                                                 const UserSession& session) const;

    // Answers "User session cleared" or "No user session to clear".
    std::expected<std::string, std::string> clear(shell::Shell& app) const;

    bool is_authenticated(shell::Shell& app) const;

  private:
    std::shared_ptr<DataProtection> protection_;
};

}  // namespace velmora::account
