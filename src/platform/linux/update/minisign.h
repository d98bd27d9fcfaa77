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

#include <sodium.h>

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

// A signature file's parts, once its form, its key id and the trusted comment's own signature
// have been checked; what remains to check is the content.
struct MinisignSignature {
    // "ED" (what `minisign -S` writes): the signature covers the BLAKE2b-512 hash of the
    // content, which can be computed piece by piece. "Ed" (legacy): the content itself.
    bool prehashed = false;
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
};

// Reads a signature file made with `key`. Errors all name the signature (the classifier's
// "Verification" kind), as do the checks below.
std::expected<MinisignSignature, std::string> read_minisign_signature(
    std::string_view signature_file, const MinisignPublicKey& key);

// The hash a prehashed signature covers, fed with the content piece by piece.
class MinisignPrehash {
  public:
    MinisignPrehash();
    void add(std::span<const std::uint8_t> piece);
    std::array<std::uint8_t, 64> finish();

  private:
    crypto_generichash_state state_{};
};

// Whether the signature covers `content`, whichever algorithm it names.
std::expected<void, std::string> check_minisign_content(const MinisignSignature& signature,
                                                        std::span<const std::uint8_t> content,
                                                        const MinisignPublicKey& key);

// Whether a prehashed signature covers the content whose MinisignPrehash gave `hash`.
std::expected<void, std::string> check_minisign_prehash(const MinisignSignature& signature,
                                                        std::span<const std::uint8_t, 64> hash,
                                                        const MinisignPublicKey& key);

// Checks `content` against a signature file made with `key`; answers its trusted comment.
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
