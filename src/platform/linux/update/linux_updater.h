#pragma once

#include <memory>

#include "platform/linux/update/dotted_version.h"
#include "platform/linux/update/linux_update_service.h"
#include "platform/linux/update/minisign.h"
#include "update/update_service.h"

namespace velmora::platform {

// One attempt's updater: its check remembers the release it offered, and only that release is
// downloaded and installed. Settings, key and version are already checked by the service.
std::unique_ptr<update::Updater> make_linux_updater(const UpdateServiceSettings& settings,
                                                    const MinisignPublicKey& key,
                                                    DottedVersion current_version);

}  // namespace velmora::platform
