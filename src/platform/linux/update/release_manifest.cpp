/*
 * Turns the manifest's JSON text into a ReleaseManifest for one target. The root members are
 * checked one after another, and the first that is missing or of the wrong type ends the parse
 * with an error, so a manifest is never returned half checked. Only the entry of the asked-for
 * target goes through read_package. Members that are not looked up are ignored.
 */
#include "platform/linux/update/release_manifest.h"

#include <fmt/format.h>

#include "common/json.h"
#include "platform/linux/update/dotted_version.h"

namespace velmora::platform {
namespace {

// The result converts to an std::expected of whatever value type the caller returns, so all the
// parsing functions share this one prefix.
std::unexpected<std::string> invalid(std::string_view reason) {
    return std::unexpected(fmt::format("invalid release manifest: {}", reason));
}

// An optional text member: absent or null is none; any other type is an error.
std::expected<std::optional<std::string>, std::string> optional_text(
    const json::OrderedJson& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) {
        // This is a success holding no text, not an error: the outer expected tells whether the
        // member was acceptable, the inner optional whether it was there.
        return std::nullopt;
    }
    if (!member->is_string()) {
        return invalid(fmt::format("\"{}\" is not text", key));
    }
    return member->get<std::string>();
}

std::expected<ReleasePackage, std::string> read_package(const json::OrderedJson& entry,
                                                        std::string_view target) {
    if (!entry.is_object()) {
        return invalid(fmt::format("the entry of {} is not an object", target));
    }
    const auto url = entry.find("url");
    const auto size = entry.find("size");
    const auto signature = entry.find("signature");
    if (url == entry.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
        return invalid(fmt::format("the entry of {} has no \"url\" text", target));
    }
    // Only a number parsed as an unsigned integer passes, so -5, 1.5 and "12" in quotes are
    // refused, and the get below cannot wrap or round.
    if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
        return invalid(fmt::format("the entry of {} has no positive whole \"size\"", target));
    }
    // The limit itself is allowed: 536870912 bytes pass, one more is refused, and the message says
    // 512 MiB.
    if (size->get<std::uint64_t>() > kMaxPackageBytes) {
        return invalid(fmt::format("the entry of {} announces a package larger than {} MiB", target,
                                   kMaxPackageBytes / (1024 * 1024)));
    }
    // Only the type is checked here; the form of the signature text is checked when
    // read_minisign_signature reads it.
    if (signature == entry.end() || !signature->is_string()) {
        return invalid(fmt::format("the entry of {} has no \"signature\" text", target));
    }
    return ReleasePackage{url->get<std::string>(), size->get<std::uint64_t>(),
                          signature->get<std::string>()};
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text,
                                                                   std::string_view target) {
    const auto parsed = json::parse_strict(text);
    if (!parsed) {
        return invalid("not a JSON text of its own");
    }
    const json::OrderedJson& root = *parsed;
    if (!root.is_object()) {
        return invalid("not a JSON object");
    }
    ReleaseManifest manifest;
    const auto version = root.find("version");
    if (version == root.end() || !version->is_string()) {
        return invalid("no \"version\" text");
    }
    manifest.version = version->get<std::string>();
    // The parsed value serves only as a test; the manifest keeps the version as the text it was
    // given.
    if (!parse_dotted_version(manifest.version)) {
        return invalid("\"version\" is not dotted numbers");
    }
    auto notes = optional_text(root, "notes");
    if (!notes) {
        return std::unexpected(notes.error());
    }
    manifest.notes = std::move(*notes);
    auto date = optional_text(root, "pub_date");
    if (!date) {
        return std::unexpected(date.error());
    }
    manifest.publication_date = std::move(*date);

    const auto targets = root.find("targets");
    if (targets == root.end() || !targets->is_object()) {
        return invalid("no \"targets\" object");
    }
    // A target without an entry is no error: `package` stays empty and the caller still learns the
    // version. A malformed entry of another target goes unnoticed, as it is never read.
    if (const auto entry = targets->find(std::string(target)); entry != targets->end()) {
        auto package = read_package(*entry, target);
        if (!package) {
            return std::unexpected(package.error());
        }
        manifest.package = std::move(*package);
    }
    return manifest;
}

}  // namespace velmora::platform
