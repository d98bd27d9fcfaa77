/*
 * Keeps a downloaded package in an unlinked file and reads it back through the descriptor that
 * wrote it. create_in opens the folder, creates a randomly named file relative to the folder's
 * descriptor and unlinks the name, so the data lives as long as a descriptor of it is open.
 * write_all goes on from the descriptor's own offset, while read_all and read_pieces pass pread
 * offsets they count themselves, so reading needs no rewind and does not move the place of the
 * next write. Failed system calls come back as text from system_error_text.
 */
#include "platform/linux/update/package_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/linux/update/system_error_text.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kFolderWhat = "cannot prepare the private folder for update packages";
constexpr std::string_view kReadBackWhat = "cannot read back the update package";
// Large enough that the reads cost little beside the hashing, small enough to be no burden.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Everything after the open works on the descriptor, not the path, so the folder whose owner and
// mode are checked is the one the package file is created in, even if the path is changed
// meanwhile.
std::expected<FileDescriptor, std::string> open_private_folder(
    const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
        return std::unexpected(system_error_text(kFolderWhat, error.value()));
    }
    // EEXIST is the normal case after the first run; whether what exists there is acceptable is
    // decided by the open and the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error_text(kFolderWhat, errno));
    }
    // O_NOFOLLOW refuses a link as the last part of the path and O_DIRECTORY anything that is not
    // a folder; links in earlier parts are still followed.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(system_error_text(kFolderWhat, errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(system_error_text(kFolderWhat, errno));
    }
    if (status.st_uid != ::geteuid()) {
        return std::unexpected(
            "permission denied: the private folder for update packages belongs to another user");
    }
    // The mask picks the group and other bits: 0755 & 077 is 055, so the mode is narrowed, while
    // 0700 gives 0 and is left alone. The owner check comes first, as changing the mode normally
    // needs ownership.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(system_error_text(kFolderWhat, errno));
    }
    return fd;
}

}  // namespace

std::expected<PackageFile, std::string> PackageFile::create_in(
    const std::filesystem::path& folder) {
    auto directory = open_private_folder(folder);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    // A random name; a name already taken is never reused, only a new one tried.
    for (int tries = 0; tries < 4; ++tries) {
        std::array<std::uint8_t, 12> random{};
        randombytes_buf(random.data(), random.size());
        std::string name = "package-";
        for (const std::uint8_t byte : random) {
            name += fmt::format("{:02x}", byte);
        }
        // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, the one error
        // that leads to another try. O_RDWR is needed because the same descriptor later reads the
        // content back.
        FileDescriptor fd(::openat(directory->get(), name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(
                system_error_text("cannot create a file for the update package", errno));
        }
        ::unlinkat(directory->get(), name.c_str(), 0);
        return PackageFile(std::move(fd));
    }
    return std::unexpected("cannot create a file for the update package: every name was taken");
}

// A write may take only part of the bytes: if 60 of 100 are taken, the span shrinks to the last 40
// and the loop goes on. An empty span succeeds without a call. After an error, the bytes already
// written stay in the file.
std::expected<void, std::string> PackageFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error_text("cannot store the update package", errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::uint64_t, std::string> PackageFile::size() const {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) {
        return std::unexpected(system_error_text(kReadBackWhat, errno));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<std::vector<std::uint8_t>, std::string> PackageFile::read_all() const {
    const auto length = size();
    if (!length) {
        return std::unexpected(length.error());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*length));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the file became shorter than the length taken above. End of file sets
        // no errno, so EIO stands in for it.
        if (got <= 0) {
            return std::unexpected(system_error_text(kReadBackWhat, got < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Reads to the end of the file instead of to a length asked for beforehand, so the answer counts
// exactly the bytes `take` saw. The buffer is reused: a span is valid only during its call. `take`
// is not called for an empty file.
std::expected<std::uint64_t, std::string> PackageFile::read_pieces(
    const std::function<void(std::span<const std::uint8_t>)>& take) const {
    std::vector<std::uint8_t> piece(kPieceBytes);
    std::uint64_t done = 0;
    while (true) {
        const ssize_t got =
            ::pread(fd_.get(), piece.data(), piece.size(), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(system_error_text(kReadBackWhat, errno));
        }
        if (got == 0) {
            return done;
        }
        take({piece.data(), static_cast<std::size_t>(got)});
        done += static_cast<std::uint64_t>(got);
    }
}

// Opening through /proc reaches the file although its name is gone, and gives a separate open file
// with its own offset at 0 and no write access; dup() would share both with fd_. O_CLOEXEC is set,
// so the flag has to be cleared on a descriptor that should survive an exec.
std::expected<FileDescriptor, std::string> PackageFile::reopen_read_only() const {
    const std::string self = fmt::format("/proc/self/fd/{}", fd_.get());
    FileDescriptor fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(system_error_text("cannot reopen the update package", errno));
    }
    return fd;
}

}  // namespace velmora::platform
