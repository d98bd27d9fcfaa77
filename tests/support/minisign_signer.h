#pragma once

// Makes minisign-format key pairs and signatures (libsodium), so tests sign their own packages.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::testing {

class MinisignSigner {
  public:
    // A fresh key pair with a random key id.
    MinisignSigner();
    // A fresh key pair that claims another signer's key id.
    explicit MinisignSigner(const std::array<std::uint8_t, 8>& key_id);
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    // The 56-character base64 public key, as minisign prints it.
    std::string public_key_text() const;
    const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

    // The whole .minisig text for `content`: "ED" signs its BLAKE2b-512 hash (minisign's
    // default), "Ed" the content itself.
    std::string sign(std::string_view content, std::string_view trusted_comment,
                     bool prehashed = true) const;

  private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

// Base64 (original alphabet, padded) of `bytes`.
std::string base64(std::string_view bytes);

}  // namespace velmora::testing
