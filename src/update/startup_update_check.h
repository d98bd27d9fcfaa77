#pragma once

// The check every start makes in the background: the full check limited to 2 seconds as a
// whole, a fallback answer when it runs out or fails, and the automatic installation of a
// found update.

#include <chrono>

#include "common/clock.h"
#include "shell/shell.h"
#include "update/update_error.h"
#include "update/update_manager.h"
#include "update/update_records.h"

namespace velmora::update {

inline constexpr std::chrono::milliseconds kStartupCheckLimit{2000};

// The check's own answer, or the not-found fallback; never fails. At the limit the check is
// stopped and nothing it would still send reaches the page.
UpdateInfo startup_update_check(UpdateManager& manager);

// Logs the failure, sends "update-startup-failure" and answers the fallback answer.
UpdateInfo handle_startup_check_failure(UpdateManager& manager, UpdateError error);

// The start-up task: checks, then installs a found update (telling the page with
// "startup-update-available") or reports "startup-update-check-complete".
void run_startup_update_check(shell::Shell& app, Clock& clock);

}  // namespace velmora::update
