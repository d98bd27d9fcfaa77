#pragma once

#include <expected>
#include <string_view>

#include "text_insertion/field_read_back.h"
#include "text_insertion/insertion_failure.h"

namespace velmora::text_insertion {

// How the value route ended, when it did not end the insertion with a failure.
enum class ValueRouteEnd {
    // The field shows the note.
    Shown,
    // The typing route goes on: no value pattern, the value unreadable, a change refused, or one
    // whose outcome was unknown that did not arrive.
    TypeInstead,
    // The change call answered, yet after its bound the field was exactly as before: nothing
    // arrived, so typing goes on, and the program's change calls do nothing.
    NothingArrived,
};

// The value route, through the field's value pattern: where the field takes text at a position
// the note goes in at its end, and what a user types meanwhile stays; where it takes only whole
// values, its value becomes the old one, a blank and the note. Either way the field is read back
// until it shows the note. A change whose outcome is unknown is read back for a while: arrived
// late, it is a success; not arrived, the typing route goes on; otherwise the insertion fails and
// nothing more goes in. Answers how it ended, or the failure that ends the insertion.
std::expected<ValueRouteEnd, InsertionFailure> append_through_value(const FieldReader& reader,
                                                                    std::string_view text);

}  // namespace velmora::text_insertion
