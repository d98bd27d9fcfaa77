// The update service's pure checks: versions, the release manifest, minisign keys and
// signatures, the trusted comment, and how their error texts are classified.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/update/dotted_version.h"
#include "platform/linux/update/minisign.h"
#include "platform/linux/update/release_manifest.h"
#include "platform/linux/update/system_error_text.h"
#include "support/minisign_signer.h"
#include "update/update_error_classifier.h"

namespace velmora::platform {
namespace {

using update::UpdateErrorKind;
using velmora::testing::MinisignSigner;

// Runs the update checks on in-memory strings and buffers, with no download or file involved. The
// parsing and verifying functions return a result that holds either a value or an error text, so
// the tests assert success before dereferencing it. Where the kind of failure matters, the error
// text goes through kind_of, which ties the wording of those errors to the classifier. Signatures
// come from a MinisignSigner and are checked along two paths: verify_minisign in one call, or
// read_minisign_signature followed by a check of either a hash or the content itself.
UpdateErrorKind kind_of(const std::string& service_error) {
    return update::classify_update_error(service_error).kind;
}

// The span only borrows the characters, so the string must outlive its use. A temporary is fine as
// a call argument, since it lives until that call's full expression ends.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DottedVersionTest, OnlyAStrictlyNewerVersionIsNewer) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{
             {"1.0.2", "1.0.1", true},
             {"1.0.10", "1.0.9", true},  // numbers, not text
             {"2.0", "1.9.9", true},
             {"1.0.1", "1.0.1", false},
             {"1.0.0", "1.0.1", false},  // no downgrade
             {"1.0", "1.0.0", false},    // missing parts are zeros
             {"1.0.0.1", "1.0", true},
         }) {
        SCOPED_TRACE(std::string(c.offered) + " vs " + c.running);
        const auto offered = parse_dotted_version(c.offered);
        const auto running = parse_dotted_version(c.running);
        // Both versions must parse before they are dereferenced. A failed ASSERT leaves the whole
        // test, while the EXPECT below lets the remaining cases run.
        ASSERT_TRUE(offered && running);
        EXPECT_EQ(is_strictly_newer(*offered, *running), c.newer);
    }
}

TEST(DottedVersionTest, AnythingButDottedNumbersIsRefused) {
    // Digits and dots alone are not enough: a part of ten digits is refused even though its value
    // is zero, and so is a version of nine parts.
    for (const char* text : {"", "1.", ".1", "1..2", "1.0.2-beta", "v1.0.2", "1.0.2 ", "1.-1",
                             "1.0000000000", "1.2.3.4.5.6.7.8.9"}) {
        EXPECT_FALSE(parse_dotted_version(text)) << text;
    }
}

TEST(ReleaseManifestTest, ReadsTheEntryOfTheTarget) {
    const std::string text = R"({
      "version": "1.0.2", "notes": "Brže prepoznavanje", "pub_date": "2026-12-16T20:00:00Z",
      "targets": {
        "windows-x86_64": {"url": "https://h/w.exe", "size": 9, "signature": "w"},
        "linux-x86_64": {"url": "https://h/l.sh", "size": 4000, "signature": "sig"}
      }})";
    const auto manifest = parse_release_manifest(text, "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.2");
    EXPECT_EQ(manifest->notes, "Brže prepoznavanje");
    EXPECT_EQ(manifest->publication_date, "2026-12-16T20:00:00Z");
    ASSERT_TRUE(manifest->package);
    EXPECT_EQ(manifest->package->url, "https://h/l.sh");
    EXPECT_EQ(manifest->package->size, 4000u);
    EXPECT_EQ(manifest->package->signature, "sig");

    // A target without an entry is not an error. The manifest still parses and only its package is
    // empty, unlike a manifest with no targets object at all, which is refused.
    const auto elsewhere = parse_release_manifest(text, "linux-aarch64");
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->package);
}

TEST(ReleaseManifestTest, BrokenManifestsAreRefusedAsVerificationErrors) {
    // This entry is valid by itself, so the cases that splice it in can fail only because of what
    // surrounds it. The "}}" after it closes the targets object and then the manifest.
    const std::string entry =
        R"("linux-x86_64": {"url": "https://h/l.sh", "size": 10, "signature": "s"})";
    // A repeated version key is refused rather than letting one of the two values win. Sizes of 0
    // and -1 are both refused, so a package that parses has a positive size.
    for (
        const std::string& text : std::vector<std::string>{
            "not json",
            "[]",
            R"({"targets": {)" + entry + "}}",
            R"({"version": 102, "targets": {)" + entry + "}}",
            R"({"version": "1.0.2-rc1", "targets": {)" + entry + "}}",
            R"({"version": "1.0.2", "version": "1.0.3", "targets": {)" + entry + "}}",
            R"({"version": "1.0.2", "notes": 5, "targets": {)" + entry + "}}",
            R"({"version": "1.0.2"})",
            R"({"version": "1.0.2", "targets": {"linux-x86_64": {"size": 10, "signature": "s"}}})",
            R"({"version": "1.0.2", "targets": {"linux-x86_64": {"url": "u", "size": -1, "signature": "s"}}})",
            R"({"version": "1.0.2", "targets": {"linux-x86_64": {"url": "u", "size": 0, "signature": "s"}}})",
            R"({"version": "1.0.2", "targets": {"linux-x86_64": {"url": "u", "size": 10}}})",
        }) {
        SCOPED_TRACE(text);
        const auto manifest = parse_release_manifest(text, "linux-x86_64");
        ASSERT_FALSE(manifest);
        EXPECT_EQ(kind_of(manifest.error()), UpdateErrorKind::Verification) << manifest.error();
    }
}

TEST(MinisignKeyTest, ParsesMinisignsKeyTextAndRefusesOthers) {
    const MinisignSigner signer;
    const std::string key = signer.public_key_text();
    // Two bytes of algorithm name, eight of key id and 32 of key make 42 bytes, which base64 turns
    // into 42 / 3 * 4 = 56 characters without padding.
    ASSERT_EQ(key.size(), 56u);

    const auto parsed = parse_minisign_public_key(key);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(std::equal(parsed->key_id.begin(), parsed->key_id.end(), signer.key_id().begin()));
    // The key is also accepted as the whole text of a key file, with the comment line before it
    // and a newline after it.
    const auto from_file =
        parse_minisign_public_key("untrusted comment: minisign public key\n" + key + "\n");
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(from_file->key, parsed->key);

    // 2 + 40 bytes give the same 56 characters as a real key, so the length cannot be the reason
    // for refusal; only the name "Ex" differs from "Ed".
    std::string other_algorithm = velmora::testing::base64("Ex" + std::string(40, 'k'));
    // Cutting to 52 characters leaves 39 bytes and adding "AAAA" makes 45. Both are still
    // well-formed base64, so these cases depend on the decoded length being checked.
    for (const std::string& bad : {std::string(), key.substr(0, 52), key + "AAAA",
                                   "!" + key.substr(1), other_algorithm, key + "\n" + key}) {
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
    }
}

// A signed package and the ways its signature can be wrong.
class MinisignVerificationTest : public ::testing::Test {
  protected:
    const std::string package = "#!/bin/sh\necho installing 1.0.2\n";
    const std::string comment = "version:1.0.2 target:linux-x86_64";
    // Must stay above key: members are initialised in declaration order, and key is parsed from
    // this signer's public key.
    MinisignSigner signer;
    MinisignPublicKey key = *parse_minisign_public_key(signer.public_key_text());
};

TEST_F(MinisignVerificationTest, AcceptsPlainAndPrehashedSignaturesAndAnswersTheComment) {
    // "ED" signs a BLAKE2b hash of the package, "Ed" the package bytes themselves. One call has to
    // handle both, choosing by the name stored in the signature.
    for (const bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        const auto comment_read =
            verify_minisign(bytes_of(package), signer.sign(package, comment, prehashed), key);
        ASSERT_TRUE(comment_read) << comment_read.error();
        EXPECT_EQ(*comment_read, comment);
    }
}

// A package is hashed as it is read back, in pieces of whatever size the reads give.
TEST_F(MinisignVerificationTest, PrehashedSignatureChecksAHashFedInPieces) {
    const auto signature = read_minisign_signature(signer.sign(package, comment), key);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(signature->prehashed);
    EXPECT_EQ(signature->trusted_comment, comment);
    // Feeds the content in two pieces cut at split. A split of 0 makes the first piece empty and a
    // split at the full size makes the second empty, so empty reads must not change the hash.
    const auto hash_of = [](const std::string& content, std::size_t split) {
        MinisignPrehash hash;
        hash.add(bytes_of(content.substr(0, split)));
        hash.add(bytes_of(content.substr(split)));
        return hash.finish();
    };
    // A split of 13 falls inside the second line, between "ech" and "o installing".
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{13}, package.size()}) {
        SCOPED_TRACE(split);
        const auto checked = check_minisign_prehash(*signature, hash_of(package, split), key);
        EXPECT_TRUE(checked) << checked.error();
        std::string tampered = package;
        // The package is 32 bytes long, so this flips the lowest bit of byte 16 and "installing"
        // becomes "iostalling". The length stays the same, which keeps every split valid.
        tampered[package.size() / 2] ^= 1;
        const auto refused = check_minisign_prehash(*signature, hash_of(tampered, split), key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(kind_of(refused.error()), UpdateErrorKind::Verification) << refused.error();
    }

    // A legacy signature covers the content itself: a hash, even the right one, is no proof.
    const auto legacy = read_minisign_signature(signer.sign(package, comment, false), key);
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_FALSE(check_minisign_prehash(*legacy, hash_of(package, 0), key));
    // The same signature passes against the content, so the refusal just above comes from offering
    // a hash and not from a bad signature.
    EXPECT_TRUE(check_minisign_content(*legacy, bytes_of(package), key));
}

TEST_F(MinisignVerificationTest, RefusesEveryMismatchAsAVerificationError) {
    const std::string good = signer.sign(package, comment);
    const auto line = [&](int index) {
        std::size_t start = 0;
        for (int i = 0; i < index; ++i) {
            start = good.find('\n', start) + 1;
        }
        return std::pair{start, good.find('\n', start) - start};
    };
    std::string tampered_package = package;
    tampered_package[12] ^= 1;
    std::string rewritten_comment = good;
    const auto [comment_start, comment_length] = line(2);
    // The package signature stays intact here. Only the second signature, which covers the first
    // one together with the trusted comment, can reveal the change.
    rewritten_comment.replace(comment_start, comment_length,
                              "trusted comment: version:9.9.9 target:linux-x86_64");
    std::string unknown_algorithm = good;
    const auto [blob_start, blob_length] = line(1);
    {
        // Re-encode the signature line with another algorithm name.
        std::vector<std::uint8_t> blob(80);
        // A decoded signature line has 2 + 8 + 64 = 74 bytes, so 80 are enough, and length keeps
        // the padding zeros out of the re-encoding.
        std::size_t length = 0;
        sodium_base642bin(blob.data(), blob.size(), good.data() + blob_start, blob_length, nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        // Changes the second letter of the algorithm name, turning "ED" into "EX". The key id and
        // signature bytes stay as they were.
        blob[1] = 'X';
        unknown_algorithm.replace(
            blob_start, blob_length,
            velmora::testing::base64(std::string(reinterpret_cast<char*>(blob.data()), length)));
    }
    const MinisignSigner stranger;
    // A matching key id gets this signer past any comparison of ids, so the signature check itself
    // has to refuse it.
    const MinisignSigner impostor(signer.key_id());  // same key id, another key

    struct Case {
        const char* name;
        std::string content;
        std::string signature;
    };
    // For "three lines", the search starts at size - 2 to skip the final newline and finds the one
    // ending the third line; the + 1 keeps that newline and drops the last signature.
    for (const Case& c : std::vector<Case>{
             {"tampered package", tampered_package, good},
             {"plain signature, tampered package", tampered_package,
              signer.sign(package, comment, false)},
             {"rewritten trusted comment", package, rewritten_comment},
             {"another key", package, stranger.sign(package, comment)},
             {"another key claiming the key id", package, impostor.sign(package, comment)},
             {"unknown algorithm", package, unknown_algorithm},
             {"three lines", package, good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
             {"not base64", package, "untrusted comment: x\n!!!!\ntrusted comment: x\nAAAA\n"},
             {"empty", package, ""},
         }) {
        SCOPED_TRACE(c.name);
        const auto result = verify_minisign(bytes_of(c.content), c.signature, key);
        ASSERT_FALSE(result);
        EXPECT_EQ(kind_of(result.error()), UpdateErrorKind::Verification) << result.error();
    }
}

TEST(TrustedCommentTest, MustNameTheVersionAndTargetAsWholeTokens) {
    struct Case {
        const char* comment;
        bool names;
    };
    // "version:1.0.20" begins with "version:1.0.2", so a plain substring search would wrongly
    // accept it. Tokens may be separated by tabs or repeated spaces and may come in either order.
    for (const Case& c : std::vector<Case>{
             {"version:1.0.2 target:linux-x86_64", true},
             {"timestamp:1765900000\tfile:velmora.sh\tversion:1.0.2 target:linux-x86_64", true},
             {"target:linux-x86_64  version:1.0.2", true},
             {"version:1.0.20 target:linux-x86_64", false},
             {"version:1.0.1 target:linux-x86_64", false},  // an older signed package
             {"version:1.0.2 target:windows-x86_64", false},
             {"version:1.0.2", false},
             {"timestamp:1765900000\tfile:velmora.sh\thashed", false},  // minisign's default
             {"", false},
         }) {
        EXPECT_EQ(trusted_comment_names(c.comment, "1.0.2", "linux-x86_64"), c.names) << c.comment;
    }
}

TEST(SystemErrorTextTest, FullDisksAndRefusedWritesClassifyAsTheirKinds) {
    struct Case {
        int error;
        UpdateErrorKind kind;
    };
    // An exhausted quota counts as a full disk and a read-only file system as a permission
    // problem. EIO fits neither and falls back to General.
    for (const Case& c : std::vector<Case>{
             {ENOSPC, UpdateErrorKind::DiskSpace},
             {EDQUOT, UpdateErrorKind::DiskSpace},
             {EACCES, UpdateErrorKind::Permission},
             {EPERM, UpdateErrorKind::Permission},
             {EROFS, UpdateErrorKind::Permission},
             {EIO, UpdateErrorKind::General},
         }) {
        // The classifier receives only this text, not the errno value, so the text has to carry
        // enough to tell the kinds apart.
        const std::string text = system_error_text("cannot store the update package", c.error);
        EXPECT_EQ(kind_of(text), c.kind) << text;
    }
}

}  // namespace
}  // namespace velmora::platform
