#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "account/data_protection.h"
#include "platform/linux/account/session_key_store.h"

namespace velmora::platform {

// Per-user protection with libsodium's secretbox (XSalsa20-Poly1305). The key lives in the
// Secret Service; where none answers, in a key file only the user can read, with a warning.
// A blob is a fixed prefix, the nonce and the sealed bytes; the prefix tells it from the plain
// JSON of older files.
class SodiumDataProtection final : public account::DataProtection {
  public:
    SodiumDataProtection(std::unique_ptr<SessionKeyStore> primary,
                         std::unique_ptr<SessionKeyStore> fallback);
    ~SodiumDataProtection() override;

    std::expected<std::string, std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view blob) override;

  private:
    std::expected<SessionKey, std::string> sealing_key();
    std::expected<SessionKey, std::string> load_or_create(SessionKeyStore& store);
    void remember(const SessionKey& key);
    std::vector<SessionKey> known_keys();

    std::unique_ptr<SessionKeyStore> primary_;
    std::unique_ptr<SessionKeyStore> fallback_;
    // Held while the sealing key is found or made (store calls may wait on D-Bus), so two
    // first saves never make two keys; readers of known keys do not wait on it.
    std::mutex creation_mutex_;
    // Guards the two members below, for moments only.
    std::mutex mutex_;
    std::optional<SessionKey> sealing_key_;
    // Every key seen so far, so older blobs (sealed under the other store's key) still open.
    std::vector<SessionKey> known_keys_;
};

// The back-end main wires in: the user's Secret Service, then the default key file.
std::shared_ptr<account::DataProtection> make_user_data_protection();

}  // namespace velmora::platform
