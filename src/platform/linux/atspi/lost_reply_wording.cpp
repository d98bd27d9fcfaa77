#include "platform/linux/atspi/lost_reply_wording.h"

#include <array>
#include <cctype>
#include <string>

namespace velmora::platform::atspi {
namespace {

std::string lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// A word starting "time", then "out", with an optional "d" and one blank or hyphen between:
// timeout, time-out, timed out, timedout.
bool names_time_out(std::string_view text) {
    for (auto at = text.find("time"); at != std::string_view::npos;
         at = text.find("time", at + 1)) {
        if (at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]))) {
            continue;
        }
        auto rest = text.substr(at + 4);
        if (rest.starts_with('d')) {
            rest.remove_prefix(1);
        }
        if (rest.starts_with(' ') || rest.starts_with('-')) {
            rest.remove_prefix(1);
        }
        if (rest.starts_with("out")) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool reports_lost_reply(std::string_view message) {
    // libdbus's NoReply ("Did not receive a reply", "... disconnected from message bus without
    // replying") and Disconnected ("... disconnected before a reply was received").
    static constexpr std::array kLostReply{"did not receive a reply", "without replying",
                                           "before a reply", "noreply"};
    const std::string folded = lower(message);
    if (names_time_out(folded)) {
        return true;
    }
    for (const std::string_view wording : kLostReply) {
        if (folded.find(wording) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora::platform::atspi
