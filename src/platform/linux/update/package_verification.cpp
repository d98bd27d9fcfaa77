/*
 * Decides whether a stored package is the announced one and signed with the given key. The length
 * is compared first, then the signature file is read, and its prehashed flag picks the route by
 * which the content is checked. Both routes compare the length again with the bytes they really
 * read, before the signature is checked against them. The first failure ends the check with its
 * own text. The trusted comment is handed back without being compared with a version or target
 * here.
 */
#include "platform/linux/update/package_verification.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kOtherLength = "corrupt package: the stored file differs in length";

std::expected<void, std::string> check_whole(const PackageFile& file, std::uint64_t announced_size,
                                             const MinisignSignature& signature,
                                             const MinisignPublicKey& key) {
    const auto stored = file.read_all();
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (stored->size() != announced_size) {
        return std::unexpected(std::string(kOtherLength));
    }
    return check_minisign_content(signature, *stored, key);
}

// The pieces go into the hash in file order, and the count comes from the same reads, so length
// and hash describe the same bytes.
std::expected<void, std::string> check_streamed(const PackageFile& file,
                                                std::uint64_t announced_size,
                                                const MinisignSignature& signature,
                                                const MinisignPublicKey& key) {
    MinisignPrehash hash;
    const auto read =
        file.read_pieces([&](std::span<const std::uint8_t> piece) { hash.add(piece); });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (*read != announced_size) {
        return std::unexpected(std::string(kOtherLength));
    }
    return check_minisign_prehash(signature, hash.finish(), key);
}

}  // namespace

std::expected<std::string, std::string> verify_package_file(const PackageFile& file,
                                                            std::uint64_t announced_size,
                                                            std::string_view signature_file,
                                                            const MinisignPublicKey& key) {
    // A file of another length is refused before anything is read.
    const auto length = file.size();
    if (!length) {
        return std::unexpected(length.error());
    }
    if (*length != announced_size) {
        return std::unexpected(std::string(kOtherLength));
    }
    auto signature = read_minisign_signature(signature_file, key);
    if (!signature) {
        return std::unexpected(std::move(signature.error()));
    }
    // The choice follows from what was signed: the BLAKE2b-512 hash can be built from pieces,
    // while a signature of the content itself needs all of it in memory.
    const auto checked = signature->prehashed
                             ? check_streamed(file, announced_size, *signature, key)
                             : check_whole(file, announced_size, *signature, key);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return std::move(signature->trusted_comment);
}

}  // namespace velmora::platform
