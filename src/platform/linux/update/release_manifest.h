#pragma once

// The release manifest the update server publishes at the configured endpoint. Its format:
//
//   {
//     "version": "1.0.2",                       newest release, dotted numbers
//     "notes": "What changed ...",              optional text
//     "pub_date": "2026-12-16T20:00:00Z",       optional text
//     "targets": {
//       "linux-x86_64": {                       one entry per system the release ships for
//         "url": "https://host/velmora-1.0.2-Linux.sh",    the installer package
//         "size": 12345678,                     its length in bytes, at most kMaxPackageBytes
//         "signature": "untrusted comment: ...\n<sig>\ntrusted comment: ...\n<global sig>\n"
//       }
//     }
//   }
//
// "signature" is the whole .minisig file of the package; its trusted comment must hold the
// tokens "version:<version>" and "target:<target>" (scripts/package signs with
// `-t "version:1.0.2 target:linux-x86_64"`), so a signed older package cannot be offered as
// a newer version or for another system.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// The largest package a manifest may announce. The manifest itself is not signed, so this
// bounds what a hostile server can make the program download; a release is tens of MiB.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} * 1024 * 1024;

struct ReleasePackage {
    std::string url;
    std::uint64_t size = 0;
    std::string signature;  // minisign signature file text
};

struct ReleaseManifest {
    std::string version;  // checked to be dotted numbers
    std::optional<std::string> notes;
    std::optional<std::string> publication_date;
    // The entry of the asked-for target; none when the release does not ship for it.
    std::optional<ReleasePackage> package;
};

// Reads a manifest and the entry of `target`. Errors name what is wrong and never quote the
// server's text (it could carry words that change how the error is classified).
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                                   std::string_view target);

}  // namespace velmora::platform
