#pragma once

#include <string>

#include "update/update_error.h"

namespace velmora::update {

// Sorts an update service error by the keywords in its text (case-insensitively, the first
// matching row wins) and keeps the text unchanged as the message; no keyword: General.
UpdateError classify_update_error(std::string service_error);

}  // namespace velmora::update
