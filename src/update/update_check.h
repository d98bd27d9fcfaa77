#pragma once

// Asking the update server, through the update service, whether a newer version is offered.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "shell/shell.h"
#include "update/update_error.h"
#include "update/update_manager.h"
#include "update/update_records.h"
#include "update/update_service.h"

namespace velmora::update {

// Each attempt of the full check is given this long.
inline constexpr std::chrono::milliseconds kCheckAttemptLimit{3000};

using CheckOutcome = std::expected<std::optional<OfferedUpdate>, UpdateError>;

// A fresh updater from the update service registered as the shell's shared state.
std::expected<std::unique_ptr<Updater>, std::string> obtain_updater(shell::Shell& app);

// One plain check through a fresh updater, with its error lines. A stopped check (its caller
// gave up on it) writes nothing.
CheckOutcome run_updater_check(shell::Shell& app, std::stop_token stop = {});

// The full check: "Checking" progress, retried attempts of 3 seconds each, then
// "update-available", "no-update-available", or the Error progress and "update-error".
// The manager's stop ends it at once, without further lines or events.
std::expected<UpdateInfo, UpdateError> check_for_updates(UpdateManager& manager);

// One attempt with no time limit, no retries and no events (the manual check).
std::expected<UpdateInfo, UpdateError> check_for_updates_simple(UpdateManager& manager);

// The found form of UpdateInfo for an offer.
UpdateInfo offered_update_info(std::string current_version, const OfferedUpdate& offer);

}  // namespace velmora::update
