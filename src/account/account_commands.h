#pragma once

#include <memory>

#include "account/account_requests.h"
#include "account/settings_commands.h"
#include "shell/command.h"

namespace velmora {
class Clock;
}

namespace velmora::account {

class DataProtection;
class MachineId;

// What the settings, session and account commands need from outside the subsystem.
struct AccountServices {
    std::shared_ptr<DataProtection> protection;
    std::shared_ptr<MachineId> machine_id;
    BackendBaseUrl backend_base_url;
    Clock* clock = nullptr;  // the real clock when null
    // Empty while the program has no microphone manager.
    MicrophoneSettingHook microphone;
};

// Registers get_setting, save_setting, get_user_session, save_user_session,
// clear_user_session, is_user_authenticated, auth_signup, auth_signin, auth_signout,
// get_user_profile, submit_feedback and get_device_id.
void register_account_commands(shell::CommandRegistry& registry, AccountServices services);

}  // namespace velmora::account
