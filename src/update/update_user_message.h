#pragma once

#include <string>

#include "update/update_error.h"

namespace velmora::update {

// The Serbian sentence shown to the user for the error's kind; the message plays no part.
std::string update_error_user_message(const UpdateError& error);

}  // namespace velmora::update
