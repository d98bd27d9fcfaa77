#pragma once

#include <memory>
#include <string>

#include "account/account_commands.h"
#include "account_fixture.h"
#include "common/clock.h"
#include "platform/linux/account/file_machine_id.h"
#include "shell/command.h"
#include "support/command_call.h"

namespace velmora::account::testing {

// The account commands registered as main registers them, called the way the dispatcher's
// task calls them: arguments decoded from the page's JSON text, then the handler.
class CommandFixture : public AccountFixture {
  protected:
    // Without time moving by itself, every pause lasts until the test advances the clock.
    explicit CommandFixture(bool time_moves_by_itself = true) : clock(time_moves_by_itself) {
        write_bytes(temp.path() / "machine-id", "4c4c4544003510548052b4c04f4e3332\n");
        AccountServices services;
        services.protection = protection;
        services.machine_id = std::make_shared<platform::FileMachineId>(
            std::vector<std::filesystem::path>{temp.path() / "machine-id"});
        services.backend_base_url = [this] { return backend_url; };
        services.clock = &clock;
        register_account_commands(registry, std::move(services));
    }

    shell::CommandResult call(const std::string& name, const std::string& arguments = "{}") {
        return test_support::call_command(registry, app, name, arguments, "settings");
    }

    std::shared_ptr<platform::SodiumDataProtection> protection = make_protection();
    VirtualClock clock;
    shell::CommandRegistry registry;
    // Nothing listens on port 9 of the loopback host.
    std::string backend_url = "http://127.0.0.1:9";
};

}  // namespace velmora::account::testing
