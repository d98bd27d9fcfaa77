/*
 * Converts the session key to base64 text and back, accepting only text that yields exactly one
 * full key.
 */
#include <sodium.h>

#include "platform/linux/account/session_key_store.h"

namespace velmora::platform {

static_assert(std::tuple_size_v<SessionKey> == crypto_secretbox_KEYBYTES);

std::string encode_session_key(const SessionKey& key) {
    // The length includes the closing NUL: 32 bytes give 44 characters, so 45 are reserved and the
    // resize cuts the text back to 44.
    std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), key.data(), key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::optional<SessionKey> decode_session_key(std::string_view text) {
    SessionKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Spaces and line breaks are skipped, but a short key or other trailing text is refused.
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), " \n\r", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != key.size() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

}  // namespace velmora::platform
