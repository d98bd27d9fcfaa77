#pragma once

#include <string_view>

namespace velmora::platform::atspi {

// Whether a libatspi failure's message tells that the call's answer never came: a time-out in
// any wording ("timeout from dbind", libdbus's "Did not receive a reply", "timed out") or a
// reply lost with its sender or connection. libatspi passes D-Bus errors on as text only, so
// the text is all there is to tell such a call, which may have taken effect, from a refusal.
bool reports_lost_reply(std::string_view message);

}  // namespace velmora::platform::atspi
