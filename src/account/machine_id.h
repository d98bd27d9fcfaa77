#pragma once

#include <expected>
#include <string>

namespace velmora::account {

// The machine's stable identifier, as the system stores it. Errors read
// "Failed to open registry key: {e}" (the identifier's store cannot be opened) or
// "Failed to read MachineGuid: {e}" (it opens but holds no identifier).
class MachineId {
  public:
    virtual ~MachineId() = default;
    virtual std::expected<std::string, std::string> read_machine_guid() = 0;
};

}  // namespace velmora::account
