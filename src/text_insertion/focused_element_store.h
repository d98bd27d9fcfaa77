#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "text_insertion/automation.h"
#include "text_insertion/route_policy.h"

namespace velmora::text_insertion {

// An insertion that may still land, or landed in part: a change that ran out of its bound while
// the field could not be read back to either side of it, or keys that went out without the
// field showing the note.
struct UnresolvedInsertion {
    std::string element;  // the field's identity
    std::string before;
    // What the change adds to the field. None when keys went out and the field did not show
    // the note: how much of it reached which field cannot be told, so nothing more may go in.
    std::optional<std::string> addition;
    std::chrono::steady_clock::time_point when;
    // The dictation it belongs to: only that dictation's retry settles it.
    std::uint64_t dictation = 0;
};

// The last editable field the focus monitor found; written by the monitor only, read (and
// held for a whole insertion) by the insertion command. It also keeps what the last insertion
// left unresolved, so the next one into the same field settles it before adding anything, and
// which route each program's fields get.
class FocusedElementStore final : public Guarded<std::shared_ptr<Element>> {
  public:
    // Taken by the next insertion; only insertions touch it, while they hold the store.
    Guarded<std::optional<UnresolvedInsertion>> unresolved;
    // Learnt by insertions over the run.
    RoutePolicy routes;
};

}  // namespace velmora::text_insertion
