#pragma once

#include <filesystem>

#include "platform/linux/account/session_key_store.h"

namespace velmora::platform {

// The session key in a file only the user can read (folder 0700, file 0600): the place of
// last resort where no Secret Service answers.
class KeyFileStore final : public SessionKeyStore {
  public:
    explicit KeyFileStore(std::filesystem::path path) : path_(std::move(path)) {}

    std::expected<std::optional<SessionKey>, std::string> load() override;
    std::expected<void, std::string> store(const SessionKey& key) override;
    std::string describe() const override { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// $XDG_CONFIG_HOME/com.halvorn.app/session.key, else ~/.config/com.halvorn.app/session.key:
// apart from the session file, which lives in the data folder. Empty without either variable.
std::filesystem::path default_key_file_path();

}  // namespace velmora::platform
