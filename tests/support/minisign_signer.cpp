/*
 * Makes minisign public keys and signature files in memory. The constructor starts libsodium and
 * draws the key pair and key id; both text forms then join a two-letter tag, the key id and raw
 * key or signature bytes, and encode them. Signing runs twice, the second time over the first
 * signature and the trusted comment, which ties the two together.
 */
#include "support/minisign_signer.h"

#include <stdexcept>
#include <vector>

namespace velmora::testing {

std::string base64(std::string_view bytes) {
    // The macro counts the terminating NUL: 3 bytes need 4 characters plus 1, and empty input
    // still gives 1, so the shortening below cannot underflow.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

MinisignSigner::MinisignSigner() {
    // libsodium returns 1 when it is already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

// Only the id is replaced, so its signatures name the other signer's key but do not verify under
// it.
MinisignSigner::MinisignSigner(const std::array<std::uint8_t, 8>& key_id) : MinisignSigner() {
    key_id_ = key_id;
}

MinisignSigner::~MinisignSigner() {
    sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::string MinisignSigner::public_key_text() const {
    // 2 + 8 + 32 = 42 bytes, which encode to 56 characters without padding.
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    bytes.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return base64(bytes);
}

std::string MinisignSigner::sign(std::string_view content, std::string_view trusted_comment,
                                 bool prehashed) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(),
                             secret_key_.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             secret_key_.data());
    }
    // The tag must agree with the branch taken above, because a verifier chooses hashed or plain
    // checking by it.
    std::string blob = prehashed ? "ED" : "Ed";
    blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    blob.append(reinterpret_cast<const char*>(signature.data()), signature.size());

    // The second signature covers the 64 raw signature bytes and the comment's text, without its
    // "trusted comment: " label.
    std::vector<std::uint8_t> signed_text(signature.begin(), signature.end());
    signed_text.insert(signed_text.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, signed_text.data(), signed_text.size(),
                         secret_key_.data());

    return "untrusted comment: signature from a test key\n" + base64(blob) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
           "\n";
}

}  // namespace velmora::testing
