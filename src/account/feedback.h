#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace velmora {
class Clock;
}

namespace velmora::account {

// Body of `submit_feedback`: notes the feedback in the diagnostic log (its length only; the
// text and the address never reach a log line), waits half a second and confirms. Sends and
// stores nothing; never fails. The wait stands where a send to the backend would be, so it
// ends with the backend requests at the program's end (`stop`); the answer is the same.
std::string submit_feedback(const std::string& feedback, const std::optional<std::string>& email,
                            Clock& clock, std::stop_token stop);

}  // namespace velmora::account
