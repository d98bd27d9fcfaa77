#pragma once

// The check of a downloaded package against its minisign signature, on the file itself.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/linux/update/minisign.h"
#include "platform/linux/update/package_file.h"

namespace velmora::platform {

// Checks that the file holds `announced_size` bytes signed by `signature_file` with `key`, and
// answers the signature's trusted comment. A prehashed signature's hash is computed as the file
// is read, a piece at a time, so memory stays small whatever the package's size; a legacy
// signature needs the whole content at once (the manifest's size ceiling bounds it).
std::expected<std::string, std::string> verify_package_file(const PackageFile& file,
                                                            std::uint64_t announced_size,
                                                            std::string_view signature_file,
                                                            const MinisignPublicKey& key);

}  // namespace velmora::platform
