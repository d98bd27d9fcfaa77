#pragma once

// Running a verified installer package (CPack's self-extracting shell installer) over the
// program's own install folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora::platform {

// Whether this user may change what the installer writes: the prefix itself and the folders of
// the package within it (bin, share/...), where the installer replaces files; a tree it can only
// half rewrite is worse than none. Nothing else in the prefix is looked at, so a program in
// ~/bin (prefix = home) is not refused for the user's other folders. A Permission text when not.
std::expected<void, std::string> check_install_tree_writable(const std::filesystem::path& folder);

// Runs `/bin/sh /proc/self/fd/<fd> --prefix=<folder> --skip-license --exclude-subdir`: the
// shell reads the inherited descriptor, so what runs is the file that was verified, whatever
// happens to any path meanwhile. Waits for it; one that is still running after `limit` is
// killed with its process group. Errors name the installer (the "Installation" kind), except
// a full disk or quota that the installer's tools report, which is told as disk space.
std::expected<void, std::string> run_installer(int package_fd,
                                               const std::filesystem::path& install_folder,
                                               std::chrono::milliseconds limit);

}  // namespace velmora::platform
