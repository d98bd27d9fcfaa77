/*
 * Validates the configured settings each time an updater is asked for, and hands the parsed values
 * to it, so that a bad key, address or version shows up as an error text there and not in the
 * constructor. The restart after an update takes two steps: one call only raises an atomic flag,
 * and a later one reads it and replaces the process. The free functions find the running
 * executable and derive an install prefix from its path.
 */
#include "platform/linux/update/linux_update_service.h"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/update/dotted_version.h"
#include "platform/linux/update/linux_updater.h"
#include "platform/linux/update/minisign.h"
#include "platform/linux/update/update_address.h"

namespace velmora::platform {

LinuxUpdateService::LinuxUpdateService(UpdateServiceSettings settings)
    : settings_(std::move(settings)) {}

std::expected<std::unique_ptr<update::Updater>, std::string> LinuxUpdateService::updater() {
    // sodium_init returns 1 when the library is already initialised, so repeated calls pass and
    // only a negative result counts as failure.
    if (sodium_init() < 0) {
        return std::unexpected("libsodium could not be initialised");
    }
    const auto key = parse_minisign_public_key(settings_.public_key);
    if (!key) {
        return std::unexpected(fmt::format("unusable update public key: {}", key.error()));
    }
    if (auto allowed = check_update_address(settings_.endpoint, settings_.allow_loopback_http);
        !allowed) {
        return std::unexpected(fmt::format("unusable update endpoint: {}", allowed.error()));
    }
    auto current = parse_dotted_version(settings_.current_version);
    if (!current) {
        return std::unexpected(fmt::format("the running version \"{}\" is not dotted numbers",
                                           settings_.current_version));
    }
    if (settings_.target.empty()) {
        return std::unexpected("no update target is configured");
    }
    return make_linux_updater(settings_, *key, std::move(*current));
}

void LinuxUpdateService::schedule_relaunch() {
    relaunch_.store(true);
}

std::expected<void, std::string> LinuxUpdateService::exec_relaunch_if_scheduled(
    std::span<char* const> arguments) const {
    if (!relaunch_.load()) {
        return {};
    }
    if (settings_.install_folder.empty()) {
        return std::unexpected("no install folder to start the new version from");
    }
    std::string program = (settings_.install_folder / "bin" / "velmora").string();
    // The first entry points into program's own buffer, so program must not change or go away
    // before execv.
    std::vector<char*> argv{program.data()};
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != nullptr; ++i) {
        argv.push_back(arguments[i]);
    }
    // execv needs the closing null; it returns only on failure, so the error below needs no
    // condition.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(errno)));
}

std::shared_ptr<LinuxUpdateService> make_update_service(UpdateServiceSettings settings) {
    return std::make_shared<LinuxUpdateService>(std::move(settings));
}

std::optional<std::filesystem::path> install_prefix_of(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    // /usr/bin/velmora gives /usr, while the relative bin/velmora gives none, because "bin" has no
    // parent path.
    if (folder.filename() != "bin" || !folder.has_parent_path()) {
        return std::nullopt;
    }
    return folder.parent_path();
}

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

}  // namespace velmora::platform
