#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::account {

// Per-user protection of the stored session: only the same user account can turn a protected
// blob back into its bytes. Back-ends live under platform/.
class DataProtection {
  public:
    virtual ~DataProtection() = default;

    // The protected blob of `plain`, or the reason it cannot be made.
    virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;

    // The bytes inside `blob` when it is a protected blob this user can open; none for any
    // other bytes (plain text written before protection existed, another user's blob).
    virtual std::optional<std::string> unprotect(std::string_view blob) = 0;
};

}  // namespace velmora::account
