#pragma once

// Verification of minisign signatures (Ed25519 through libsodium).
//
// Public key: base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key (56 characters).
// Signature file, four lines:
//   untrusted comment: <anything, not signed>
//   base64 of <"Ed" or "ED"> <key id> <64-byte signature of the file, or for "ED" of its
//             BLAKE2b-512 hash>
//   trusted comment: <text>
//   base64 of <64-byte signature of (the signature above || the trusted comment text)>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::platform {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key as minisign prints it; a whole .pub file (comment line first) is taken too.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `content` against a signature file made with `key`; answers its trusted comment.
// Errors all name the signature (the classifier's "Verification" kind).
std::expected<std::string, std::string> verify_minisign(std::span<const std::uint8_t> content,
                                                        std::string_view signature_file,
                                                        const MinisignPublicKey& key);

// True when the trusted comment holds the whitespace-separated tokens "version:<version>" and
// "target:<target>" (exact tokens, so "version:1.0.20" does not name "1.0.2").
bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target);

// minisign's display of a key id (upper-case hex of the little-endian number).
std::string key_id_text(std::span<const std::uint8_t, 8> key_id);

}  // namespace velmora::platform
