/*
 * Checks how error messages are sorted into those meaning that no reply came, after which the call
 * may still take effect, and those where the call was turned down, going by the wording alone.
 */
#include "platform/linux/atspi/lost_reply_wording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::platform::atspi {
namespace {

TEST(LostReplyWording, EveryWayOfSayingTheAnswerNeverCameIsTold) {
    struct Case {
        std::string message;
        bool lost;
    };
    // Case and hyphens must not matter, as "TIMEOUT" and "Time-out" show. A bare search for
    // letters is not enough either: "runtime output unavailable" contains "time out" across two
    // words and is still no lost reply. An empty message counts as not lost.
    const std::vector<Case> cases = {
        // libatspi's own bound.
        {"timeout from dbind", true},
        // libdbus's NoReply, Timeout and Disconnected.
        {"Did not receive a reply. Possible causes include: the remote application did not send "
         "a reply, the message bus security policy blocked the reply, the reply timeout expired, "
         "or the network connection was broken.",
         true},
        {"Message recipient disconnected from message bus without replying", true},
        {"Connection timed out", true},
        {"Connection was disconnected before a reply was received", true},
        {"org.freedesktop.DBus.Error.NoReply", true},
        {"Time-out waiting for the application", true},
        {"TIMEOUT", true},
        // Refusals: the application answered, so nothing more is coming.
        {"The field refused the new text", false},
        {"Method \"SetTextContents\" with signature \"s\" on interface "
         "\"org.a11y.atspi.EditableText\" doesn't exist",
         false},
        {"The name :1.42 was not provided by any .service files", false},
        {"Access denied", false},
        {"runtime output unavailable", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reports_lost_reply(c.message), c.lost) << c.message;
    }
}

}  // namespace
}  // namespace velmora::platform::atspi
