#pragma once

// The Linux update service: reads the release manifest at the configured endpoint (format in
// release_manifest.h), downloads the package of this system, verifies its minisign signature
// against the configured public key, and runs it (CPack's self-extracting installer) over the
// running program's install folder. After a successful installation the program starts the
// installed version in its place once its event loop has ended (exec_relaunch_if_scheduled).

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "update/update_service.h"

namespace velmora::platform {

struct UpdateServiceSettings {
    std::string endpoint;    // manifest address; https
    std::string public_key;  // minisign public key text (56 characters of base64)
    std::string target = "linux-x86_64";
    std::string current_version;  // dotted numbers
    // The prefix of the running program (`<prefix>/bin/velmora`); empty when it does not run
    // from an install tree, and then an update can be found but not installed.
    std::filesystem::path install_folder;
    // A folder of this user alone (made 0700) where packages are written before they run.
    std::filesystem::path download_folder;
    // Lets plain http to a loopback host through, for the endpoint and packages. For tests
    // only: code sets it, never a configuration file or the environment.
    bool allow_loopback_http = false;
    // Every request gives up when it cannot connect within connect_timeout, or when (nearly)
    // nothing arrives over low_speed_window, waiting for the answer included; the manifest
    // request ends by check_deadline and a package download by download_deadline however
    // the bytes come.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::seconds low_speed_window{20};
    std::chrono::milliseconds check_deadline{std::chrono::seconds(10)};
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
    // An installer still running after this long is stopped.
    std::chrono::milliseconds installer_time_limit{std::chrono::minutes(10)};
};

class LinuxUpdateService final : public update::UpdateService {
  public:
    explicit LinuxUpdateService(UpdateServiceSettings settings);

    std::expected<std::unique_ptr<update::Updater>, std::string> updater() override;
    void schedule_relaunch() override;

    bool relaunch_scheduled() const { return relaunch_.load(); }
    // Called by main after the event loop has ended: when a relaunch was scheduled, replaces
    // this process with `<install folder>/bin/velmora` given the same arguments (arguments[0]
    // is replaced). Returns only when nothing was scheduled, or with the reason exec failed.
    std::expected<void, std::string> exec_relaunch_if_scheduled(
        std::span<char* const> arguments) const;

  private:
    UpdateServiceSettings settings_;
    std::atomic<bool> relaunch_{false};
};

std::shared_ptr<LinuxUpdateService> make_update_service(UpdateServiceSettings settings);

// The prefix of an installed program from its executable's path (`<prefix>/bin/<name>`);
// none when the executable does not lie in a folder named "bin".
std::optional<std::filesystem::path> install_prefix_of(const std::filesystem::path& executable);

// The running program's executable (/proc/self/exe).
std::optional<std::filesystem::path> running_executable();

}  // namespace velmora::platform
