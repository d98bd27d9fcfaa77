#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

namespace velmora::platform {

// The secret key that protects the stored session (a secretbox key).
using SessionKey = std::array<unsigned char, 32>;

// A place that keeps the session key for the current user.
class SessionKeyStore {
  public:
    virtual ~SessionKeyStore() = default;
    // The kept key; none when the place holds none yet; an error when it cannot be asked.
    virtual std::expected<std::optional<SessionKey>, std::string> load() = 0;
    virtual std::expected<void, std::string> store(const SessionKey& key) = 0;
    // Names the place in log lines ("the Secret Service", "/home/u/.config/...").
    virtual std::string describe() const = 0;
};

// Key text as kept in a store (base64), and back.
std::string encode_session_key(const SessionKey& key);
std::optional<SessionKey> decode_session_key(std::string_view text);

}  // namespace velmora::platform
