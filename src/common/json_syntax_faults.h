#pragma once

// Maps the parsing library's syntax errors to the record reader's wording and position.

#include <string>

#include "common/json.h"
#include "common/json_text_cursor.h"

namespace velmora::json::detail {

// The syntax fault the library reported, in the reader's wording and position.
std::string syntax_fault(const Cursor& cursor, const nlohmann::json::exception& error);

}  // namespace velmora::json::detail
