#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// Loads the first ".env" found in `start` or its nearest parent that has one. Variables
// already set in the environment keep their values. A missing or unreadable file is ignored;
// a malformed line is skipped with a warning and later lines still load. A file that someone
// other than the user (or root) owns or could write, or whose folder they could write, is
// skipped, and then no file is loaded: the refusal, with the file and the reason, is logged as a
// warning and written to standard error, whatever the log's settings. Write access of the
// owner's private group counts as the owner's own. Answers the file loaded, if any.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

}  // namespace velmora
