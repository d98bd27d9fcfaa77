#pragma once

#include <optional>
#include <string>

namespace velmora {
class Clock;
}

namespace velmora::account {

// Body of `submit_feedback`: notes the feedback in the diagnostic log (its length only; the
// text and the address never reach a log line), waits half a second and confirms. Sends and
// stores nothing; never fails.
std::string submit_feedback(const std::string& feedback, const std::optional<std::string>& email,
                            Clock& clock);

}  // namespace velmora::account
