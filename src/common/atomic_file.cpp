/*
 * Replaces small files whole, reads them back under a size limit, and tidies up what interrupted
 * saves leave behind. A save goes into a uniquely named temporary file beside the target, is
 * flushed and closed, and only then renamed over it. The cleanup recognises such files by the same
 * prefix function that the save uses, so the two must change together. The file's lock ties them:
 * a save's caller holds it throughout, and the cleanup deletes only when it gets it at once.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/file_descriptor.h"

namespace velmora {
namespace {

// Takes the error number as an argument, so callers pass errno on before another system call can
// change it.
std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

// The one text of a file past the limit, so a refused save reads as the read it prevents.
std::string too_large_text(std::size_t limit) {
    return fmt::format("File too large: more than {} bytes", limit);
}

// mkostemp's six characters.
bool is_temporary_ending(std::string_view ending) {
    // The length is checked too, so "a1B2c3" passes while "a1B2c" and "a1B2c3.bak" do not; a
    // looser test would let the cleanup delete unrelated files.
    return ending.size() == 6 && std::ranges::all_of(ending, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

// A name without an extension gets the same prefix either way: "settings" becomes "settings.tmp".
std::filesystem::path temporary_prefix(const std::filesystem::path& path, TemporaryName naming) {
    if (naming == TemporaryName::ExtensionReplaced) {
        return std::filesystem::path(path).replace_extension("tmp");
    }
    auto prefix = path;
    prefix += ".tmp";
    return prefix;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents,
                                                       std::size_t limit) {
    if (auto replaced = replace_file_through(path, TemporaryName::AfterFile, contents, limit);
        !replaced) {
        return std::unexpected(std::move(replaced.error().text));
    }
    return {};
}

std::expected<void, ReplaceError> replace_file_through(const std::filesystem::path& path,
                                                       TemporaryName naming,
                                                       std::string_view contents,
                                                       std::size_t limit) {
    // A file its reader refuses would lose every setting in it and fail every later save.
    if (contents.size() > limit) {
        return std::unexpected(ReplaceError{ReplaceStep::WriteTemporary, too_large_text(limit)});
    }
    // mkostemp creates with O_CREAT|O_EXCL and mode 0600: an existing name, a link included,
    // is never opened, and two writers never share a temporary file.
    std::string temporary = temporary_prefix(path, naming).string() + "-XXXXXX";
    // Overwrites the six X's in `temporary` itself, so the unlink and rename below use the name
    // that was really created.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(ReplaceError{ReplaceStep::WriteTemporary, system_error_text(errno)});
    }
    // The error number arrives by value before unlink runs, since unlink may itself set errno and
    // hide the real cause.
    const auto failed = [&temporary](ReplaceStep step, int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceError{step, system_error_text(error)});
    };
    std::size_t written = 0;
    // One write may take only part of the data: if 4,096 of 10,000 bytes are taken, the next round
    // offers the remaining 5,904. Empty contents skip the loop and produce an empty file.
    while (written < contents.size()) {
        const auto n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(ReplaceStep::WriteTemporary, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were never stored.
    if (::fsync(fd.get()) != 0) {
        return failed(ReplaceStep::WriteTemporary, errno);
    }
    // Closed by hand because some file systems report a write error only here. Ownership is
    // released first so that the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) {
        return failed(ReplaceStep::WriteTemporary, errno);
    }
    // Atomic only within one file system, which is why the temporary file sits in the target's
    // folder. The result is the new file itself, so it carries the temporary's mode and not the
    // old file's.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failed(ReplaceStep::Rename, errno);
    }
    return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
    // O_NONBLOCK: a FIFO at the name must not hang the open; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return std::unexpected(system_error_text(errno));
    }
    return read_whole_file(fd, limit);
}

// Inspects the open descriptor and not the path, so the file that was checked is the one that is
// read, even if the name is replaced meanwhile.
std::expected<std::string, std::string> read_whole_file(const FileDescriptor& fd,
                                                        std::size_t limit) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(system_error_text(errno));
    }
    // Opening a directory read-only succeeds, so the usual error has to be produced here.
    if (S_ISDIR(status.st_mode)) {
        return std::unexpected(system_error_text(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(std::string("Not a regular file"));
    }
    const auto too_large = [limit] { return std::unexpected(too_large_text(limit)); };
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        return too_large();
    }
    // Read to one byte past the limit, as the file may grow after the check.
    std::string contents(static_cast<std::size_t>(status.st_size) + 1, '\0');
    // The buffer has one byte more than the reported size, so a 100-byte file fills 100 of 101
    // bytes and the next read finds the end without growing it.
    std::size_t filled = 0;
    while (filled <= limit) {
        if (filled == contents.size()) {
            // Doubles up to limit + 1. A buffer already that large and full has ended the loop, so
            // this always makes room and read is never asked for zero bytes, whose 0 would look
            // like the end of the file.
            contents.resize(std::min(contents.size() * 2, limit + 1));
        }
        const auto n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error_text(errno));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        return too_large();
    }
    // Cuts off the zero bytes that were only buffer space.
    contents.resize(filled);
    return contents;
}

std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& path) {
    std::vector<std::string> prefixes;
    for (const auto naming : {TemporaryName::AfterFile, TemporaryName::ExtensionReplaced}) {
        // Both namings are searched, as the path does not tell which one a save used:
        // "settings.json" gives "settings.json.tmp-" and "settings.tmp-".
        prefixes.push_back(temporary_prefix(path, naming).filename().string() + "-");
    }
    const auto is_temporary = [&prefixes](const std::string& name) {
        return std::ranges::any_of(prefixes, [&name](const std::string& prefix) {
            return name.starts_with(prefix) && is_temporary_ending(name.substr(prefix.size()));
        });
    };
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields no entries instead of an
    // exception, so nothing is found.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        std::error_code kind_error;
        // symlink_status: a link at such a name is no file of ours, whatever it points at.
        if (is_temporary(entry.path().filename().string()) &&
            std::filesystem::is_regular_file(entry.symlink_status(kind_error))) {
            found.push_back(entry.path());
        }
    }
    // Locked only when there is something to remove, so a start makes no lock files. With the
    // lock held no save is in flight: what was found is left over, or renamed since.
    if (found.empty()) {
        return {};
    }
    // Tries once and does not wait: a held lock may mean that one of the found files belongs to a
    // running save.
    std::unique_lock held(file_lock(path), std::try_to_lock);
    if (!held.owns_lock()) {
        return {};
    }
    // Drops files that could not be removed or had already gone, so the answer names only those
    // deleted here.
    std::erase_if(found, [](const std::filesystem::path& file) {
        std::error_code remove_error;
        return !std::filesystem::remove(file, remove_error);
    });
    return found;
}

std::vector<std::filesystem::path> remove_abandoned_temporaries_in(
    const std::filesystem::path& folder) {
    constexpr std::string_view kLockEnding = ".lock";
    std::vector<std::filesystem::path> saved;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        std::error_code kind_error;
        // The strict comparison skips a file called just ".lock", which would leave an empty name.
        if (name.size() > kLockEnding.size() && name.ends_with(kLockEnding) &&
            std::filesystem::is_regular_file(entry.symlink_status(kind_error))) {
            // "settings.json.lock" stands for "settings.json", which need not exist itself: a
            // first save may have been cut short.
            saved.push_back(folder / name.substr(0, name.size() - kLockEnding.size()));
        }
    }
    // Removal waits until the listing above is done, so the folder is not changed while it is
    // being walked.
    std::vector<std::filesystem::path> removed;
    for (const auto& path : saved) {
        std::ranges::move(remove_abandoned_temporaries(path), std::back_inserter(removed));
    }
    return removed;
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto target = path;
    target += ".corrupt-" + std::to_string(seconds);
    std::error_code error;
    // The error code form returns a failure to the caller instead of throwing; the file then keeps
    // its old name.
    std::filesystem::rename(path, target, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return target;
}

}  // namespace velmora
