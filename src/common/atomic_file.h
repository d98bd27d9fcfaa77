#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

// The process-wide lock of one file. Every read-modify-write of a JSON file holds it, so two
// commands never interleave their writes of the same file.
std::mutex& file_lock(const std::filesystem::path& path);

// Writes `contents` to a temporary file in the same folder, flushes it, and renames it over
// `path`, so a reader sees either the old file or the new one, never a torn one. The caller
// holds file_lock(path). Errors are the system's description of the failing step.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents);

// Which step of a replacement failed, for callers whose messages name the step.
enum class ReplaceStep {
    WriteTemporary,  // creating, writing or flushing the temporary file
    Rename,          // renaming it over the target
};

struct ReplaceError {
    ReplaceStep step = ReplaceStep::WriteTemporary;
    std::string text;  // the system's description
};

// As write_file_atomically, through the given temporary file (in the same folder as `path`).
// The temporary file is deleted whenever a step fails.
std::expected<void, ReplaceError> replace_file_through(const std::filesystem::path& path,
                                                       const std::filesystem::path& temporary,
                                                       std::string_view contents);

// Reads a whole file. Errors are the system's description ("No such file or directory").
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Renames a file that cannot be parsed to "<name>.corrupt-<unix seconds>" beside it, so it is
// kept for inspection instead of being overwritten. Answers the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path);

}  // namespace velmora
