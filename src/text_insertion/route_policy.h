#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora::text_insertion {

// The way a program's fields get a note.
enum class Route {
    // The field's own change call first (value_route.h), keys where that cannot be had.
    ChangeFirst,
    // Keys at once (typing_route.h).
    KeysOnly,
};

// Which route each program gets, learnt over the run. A program whose change calls answer yet
// change nothing (a browser that takes the editable-text call and drops it) shows so only after
// the change's whole bound; remembered, its next notes go straight to keys.
class RoutePolicy {
  public:
    // `program` as Element::application() names it.
    Route route_for(std::string_view program) const;
    // A change call into one of the program's fields answered, and after its bound the field was
    // exactly as before.
    void change_calls_do_nothing(std::string_view program);

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> keys_only_;
};

}  // namespace velmora::text_insertion
