/*
 * Keeps program names in a set behind a mutex; nothing removes a name, so KeysOnly lasts as long
 * as the object.
 */
#include "text_insertion/route_policy.h"

namespace velmora::text_insertion {

Route RoutePolicy::route_for(std::string_view program) const {
    std::lock_guard lock(mutex_);
    return keys_only_.contains(program) ? Route::KeysOnly : Route::ChangeFirst;
}

void RoutePolicy::change_calls_do_nothing(std::string_view program) {
    std::lock_guard lock(mutex_);
    keys_only_.emplace(program);
}

}  // namespace velmora::text_insertion
