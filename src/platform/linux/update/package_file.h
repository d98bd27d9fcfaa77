#pragma once

// Where a downloaded package lies until it has been verified and run: a file of its own in a
// folder only this user can enter, created fresh (never an existing file or a link) and
// unlinked at once, so the open descriptor is the only way to it and nothing can be put in its
// place between verification and running.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/file_descriptor.h"

namespace velmora::platform {

class PackageFile {
  public:
    // Creates `folder` (0700) when missing; an existing one must be a real folder of this user
    // and is narrowed to 0700.
    static std::expected<PackageFile, std::string> create_in(const std::filesystem::path& folder);

    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // The file's length as it is now on disk.
    std::expected<std::uint64_t, std::string> size() const;
    // The file's content as it is now on disk.
    std::expected<std::vector<std::uint8_t>, std::string> read_all() const;
    // The same content handed to `take` piece by piece, so no more than a piece is held at a
    // time; answers the number of bytes handed over.
    std::expected<std::uint64_t, std::string> read_pieces(
        const std::function<void(std::span<const std::uint8_t>)>& take) const;
    // A read-only descriptor of the same file, for the installer to inherit.
    std::expected<FileDescriptor, std::string> reopen_read_only() const;

  private:
    explicit PackageFile(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

}  // namespace velmora::platform
