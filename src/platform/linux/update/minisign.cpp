/*
 * Parses minisign public keys and signature files and checks Ed25519 signatures with libsodium.
 * Reading a signature file already verifies the signature over its trusted comment; the package
 * content is checked in a separate step, either directly or through a BLAKE2b hash that can be fed
 * piece by piece. A caller therefore needs both steps before relying on the content, and one
 * function here joins them for content held in memory. sodium_init must have succeeded beforehand.
 */
#include "platform/linux/update/minisign.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm letters, eight bytes of key id and the 64-byte signature make 74 bytes. A public
// key has the same layout with 32 key bytes, 42 in all.
constexpr std::size_t kSignatureBlobSize = 2 + 8 + crypto_sign_BYTES;

// Accepts only text that is base64 from first to last character. The buffer is as long as the
// text, which is always enough, as 56 characters decode to 42 bytes. Empty text gives an empty
// vector, which the callers' size checks reject.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    // When given an end pointer, libsodium reports success even if it stopped before the end of
    // the text, so the position has to be compared as well.
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a text file, each without its line ending ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::unexpected<std::string> signature_error(std::string_view reason) {
    return std::unexpected(fmt::format("invalid signature: {}", reason));
}

}  // namespace

// Prints the bytes from last to first, as the id is a little-endian number: 01 02 03 04 05 06 07
// 08 becomes 0807060504030201.
std::string key_id_text(std::span<const std::uint8_t, 8> key_id) {
    std::string text;
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += fmt::format("{:02X}", *byte);
    }
    return text;
}

// Takes either the bare key or a whole key file, since comment lines and blank lines are skipped.
// A second key line is an error, so that it is never unclear which key counts.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    std::optional<std::string_view> key_line;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed.starts_with(kUntrustedPrefix)) {
            continue;
        }
        if (key_line) {
            return std::unexpected("the public key text holds more than one key line");
        }
        key_line = trimmed;
    }
    if (!key_line) {
        return std::unexpected("the public key text is empty");
    }
    const auto bytes = decode_base64(*key_line);
    if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) {
        return std::unexpected(
            "the public key is not base64 of 42 bytes (minisign's 56-character key)");
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected("the public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(
    std::string_view signature_file, const MinisignPublicKey& key) {
    std::vector<std::string_view> lines = split_lines(signature_file);
    // Blank lines at the end are dropped so that the count of exactly four lines below still
    // holds; a blank line elsewhere makes the file invalid.
    while (!lines.empty() && trim(lines.back()).empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return signature_error("not a minisign signature file");
    }
    const auto blob = decode_base64(trim(lines[1]));
    if (!blob || blob->size() != kSignatureBlobSize) {
        return signature_error("the signature line is not base64 of 74 bytes");
    }
    MinisignSignature read;
    // "ED" marks a signature over the hash of the content and "Ed" one over the content itself.
    // Other letters are refused.
    read.prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
    if (!read.prehashed && !((*blob)[0] == 'E' && (*blob)[1] == 'd')) {
        return signature_error("unknown signature algorithm");
    }
    // The id proves nothing by itself; comparing it first gives a clearer error than a failed
    // verification would.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2)) {
        std::array<std::uint8_t, 8> id{};
        std::copy_n(blob->begin() + 2, id.size(), id.begin());
        return std::unexpected(
            fmt::format("signature made with another key (key id {}, expected {})", key_id_text(id),
                        key_id_text(key.key_id)));
    }
    std::copy_n(blob->begin() + 10, read.signature.size(), read.signature.begin());

    // Used without trimming, because the signature covers these exact bytes: removing even a
    // trailing space would make the verification below fail.
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    const auto global = decode_base64(trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) {
        return signature_error("the trusted comment's signature is not base64 of 64 bytes");
    }
    // The trusted comment is signed together with the file's signature, so neither can be
    // paired with another.
    std::vector<std::uint8_t> signed_text(read.signature.begin(), read.signature.end());
    signed_text.insert(signed_text.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_text.data(), signed_text.size(),
                                    key.key.data()) != 0) {
        return signature_error("the trusted comment is not signed by the key");
    }
    // Copied into a string of its own, since the view refers to the caller's text.
    read.trusted_comment = std::string(comment);
    return read;
}

// Starts an unkeyed hash of 64 bytes. Pieces are then added in file order, and how the content is
// split does not affect the result.
MinisignPrehash::MinisignPrehash() {
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignPrehash::add(std::span<const std::uint8_t> piece) {
    crypto_generichash_update(&state_, piece.data(), piece.size());
}

// Ends the hash, so it is called once, after the last piece. The output length has to equal the
// one given at the start.
std::array<std::uint8_t, 64> MinisignPrehash::finish() {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
}

// A signature made over the content itself is refused here, because a hash alone cannot confirm
// it; such a signature needs check_minisign_content.
std::expected<void, std::string> check_minisign_prehash(const MinisignSignature& signature,
                                                        std::span<const std::uint8_t, 64> hash,
                                                        const MinisignPublicKey& key) {
    if (!signature.prehashed || crypto_sign_verify_detached(signature.signature.data(), hash.data(),
                                                            hash.size(), key.key.data()) != 0) {
        return std::unexpected("signature does not match the package");
    }
    return {};
}

std::expected<void, std::string> check_minisign_content(const MinisignSignature& signature,
                                                        std::span<const std::uint8_t> content,
                                                        const MinisignPublicKey& key) {
    if (signature.prehashed) {
        MinisignPrehash hash;
        hash.add(content);
        return check_minisign_prehash(signature, hash.finish(), key);
    }
    if (crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(),
                                    key.key.data()) != 0) {
        return std::unexpected("signature does not match the package");
    }
    return {};
}

// The trusted comment is returned only after both signatures hold, the one over the comment and
// the one over the content.
std::expected<std::string, std::string> verify_minisign(std::span<const std::uint8_t> content,
                                                        std::string_view signature_file,
                                                        const MinisignPublicKey& key) {
    auto signature = read_minisign_signature(signature_file, key);
    if (!signature) {
        return std::unexpected(std::move(signature.error()));
    }
    if (auto checked = check_minisign_content(*signature, content, key); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::move(signature->trusted_comment);
}

// Compares whole tokens separated by spaces or tabs, in any order, so a wanted "version:1.2" does
// not match "version:1.2.3". Both the version and the target have to appear.
bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target) {
    const std::string wanted_version = fmt::format("version:{}", version);
    const std::string wanted_target = fmt::format("target:{}", target);
    bool has_version = false;
    bool has_target = false;
    std::size_t position = 0;
    while (position < comment.size()) {
        const auto start = comment.find_first_not_of(" \t", position);
        if (start == std::string_view::npos) {
            break;
        }
        // The last token has no separator after it, so npos is cut down to the comment's length,
        // which also ends the loop.
        const auto end = std::min(comment.find_first_of(" \t", start), comment.size());
        const std::string_view token = comment.substr(start, end - start);
        has_version = has_version || token == wanted_version;
        has_target = has_target || token == wanted_target;
        position = end;
    }
    return has_version && has_target;
}

}  // namespace velmora::platform
