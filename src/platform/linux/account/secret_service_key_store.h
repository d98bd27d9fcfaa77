#pragma once

#include <chrono>
#include <string>

#include "platform/linux/account/session_key_store.h"

namespace velmora::platform {

// The session key as a secret of the user's Secret Service (GNOME Keyring, KWallet, ...),
// found by the application id. Calls block on D-Bus: only from worker threads. A call still
// unanswered after `answer_limit` (an unlock prompt nobody answers) fails, so the caller falls
// back instead of waiting forever.
class SecretServiceKeyStore final : public SessionKeyStore {
  public:
    explicit SecretServiceKeyStore(
        std::string application_id = "com.halvorn.app",
        std::chrono::milliseconds answer_limit = std::chrono::seconds(60))
        : application_id_(std::move(application_id)), answer_limit_(answer_limit) {}

    std::expected<std::optional<SessionKey>, std::string> load() override;
    std::expected<void, std::string> store(const SessionKey& key) override;
    std::string describe() const override { return "the Secret Service"; }

  private:
    std::string application_id_;
    std::chrono::milliseconds answer_limit_;
};

}  // namespace velmora::platform
