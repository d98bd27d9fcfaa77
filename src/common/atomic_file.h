#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "common/file_lock.h"

namespace velmora {

// The most a settings-like file may hold; anything past it was not written by this program,
// and reading it whole would cost the memory and time of its size.
inline constexpr std::size_t kSmallFileLimit = 1024 * 1024;

// How a save names its temporary files beside the file: a prefix, "-" and six random characters.
enum class TemporaryName {
    AfterFile,          // the prefix is the file's name and ".tmp": "settings.json.tmp-XXXXXX"
    ExtensionReplaced,  // it is the name with its extension replaced: "settings.tmp-XXXXXX"
};

// The prefix of the temporary files of `path` named by `naming`, in the same folder.
std::filesystem::path temporary_prefix(const std::filesystem::path& path, TemporaryName naming);

// Writes `contents` to a temporary file "<path>.tmp-XXXXXX" in the same folder, flushes it, and
// renames it over `path`, so a reader sees either the old file or the new one, never a torn one.
// Contents past `limit`, which read_whole_file would refuse, are not written: the old file stays.
// The caller holds file_lock(path). Errors are the system's description of the failing step, or
// "File too large: more than {limit} bytes".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents,
                                                       std::size_t limit = kSmallFileLimit);

// Which step of a replacement failed, for callers whose messages name the step.
enum class ReplaceStep {
    WriteTemporary,  // creating, writing or flushing the temporary file (or contents too large)
    Rename,          // renaming it over the target
};

struct ReplaceError {
    ReplaceStep step = ReplaceStep::WriteTemporary;
    std::string text;  // the system's description
};

// As write_file_atomically, through a new temporary file named by `naming`. The name is created
// exclusively, so a file, folder or link already standing there, another writer's temporary
// among them, is never opened. The temporary file is deleted whenever a step fails. The caller
// holds file_lock(path) from start to end, which is what keeps the removal of abandoned
// temporaries off a save in flight.
std::expected<void, ReplaceError> replace_file_through(const std::filesystem::path& path,
                                                       TemporaryName naming,
                                                       std::string_view contents,
                                                       std::size_t limit = kSmallFileLimit);

// Removes the temporary files that saves of `path` left behind when they were cut short (a
// crash, a kill): regular files named as either naming makes them, and nothing else. Only while
// it can take file_lock(path) at once: a save holds that lock from creating its temporary file
// to renaming it, here or in another copy of the program, and then its folder is left alone
// until the next time. Answers the files removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& path);

// As remove_abandoned_temporaries for every file of `folder` that has a lock file beside it.
// Every save takes its file's lock before it makes a temporary file, and the lock file stays,
// so no file saved here is missed whoever saved it, and nothing needs to name the files.
std::vector<std::filesystem::path> remove_abandoned_temporaries_in(
    const std::filesystem::path& folder);

// Reads a whole regular file of at most `limit` bytes. Errors are the system's description
// ("No such file or directory", "Is a directory"), or "File too large: more than {limit} bytes".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit = kSmallFileLimit);

// As read_whole_file, from a file the caller has opened (and perhaps inspected) already.
std::expected<std::string, std::string> read_whole_file(const FileDescriptor& file,
                                                        std::size_t limit = kSmallFileLimit);

// Renames a file that cannot be parsed to "<name>.corrupt-<unix seconds>" beside it, so it is
// kept for inspection instead of being overwritten. Answers the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path);

}  // namespace velmora
