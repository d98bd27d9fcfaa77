#pragma once

#include <filesystem>
#include <vector>

#include "account/machine_id.h"

namespace velmora::platform {

// The machine id of systemd and D-Bus: the first of the files that can be opened, its text
// without the line break that ends it.
class FileMachineId final : public account::MachineId {
  public:
    explicit FileMachineId(std::vector<std::filesystem::path> candidates =
                               {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        : candidates_(std::move(candidates)) {}

    std::expected<std::string, std::string> read_machine_guid() override;

  private:
    std::vector<std::filesystem::path> candidates_;
};

}  // namespace velmora::platform
