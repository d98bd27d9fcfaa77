#pragma once

// Bringing the program up to the offered version: a full check, then the update service's
// download and installation with progress for the page, all retried as "update_installation".

#include <cstdint>
#include <expected>
#include <optional>

#include "update/update_error.h"
#include "update/update_manager.h"

namespace velmora::update {

// Where a download's progress stands: 25 at the start, 75 at the end, 50 throughout when the
// total is unknown (or announced as 0). A server that sends more than it announced stays at 75.
double download_percentage(std::uint64_t received, std::optional<std::uint64_t> total);

// The installation itself, with its retries. Success: the new version is installed and starts
// when the program relaunches; nothing here relaunches it.
std::expected<void, UpdateError> install_update(UpdateManager& manager);

}  // namespace velmora::update
