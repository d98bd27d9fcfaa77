#pragma once

// The update service the update manager runs against: finds a newer signed release, downloads
// and verifies its package, runs its installer over the program's own install folder. The
// manager obtains a fresh updater for every attempt; the service behind it is registered as
// shared state of the shell.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora::update {

// A release newer than the running version, as the update server offers it.
struct OfferedUpdate {
    std::string version;
    std::string download_url;
    std::optional<std::string> release_notes;
    std::optional<std::string> publication_date;
};

struct DownloadCallbacks {
    // Once per chunk of the package as it arrives: the chunk's length and the package's total
    // length when the server announced one.
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total_length)>
        on_chunk;
    // Once, after the last chunk, before verification and installation.
    std::function<void()> on_download_finished;
};

// One updater serves one attempt. Errors are texts for the update error classifier: they name
// what failed ("network", "timeout", "signature", "permission", ...).
class Updater {
  public:
    virtual ~Updater() = default;

    // Asks the update server; none when it offers nothing newer than the running version.
    // A stop request abandons the request.
    virtual std::expected<std::optional<OfferedUpdate>, std::string> check(
        std::stop_token stop = {}) = 0;

    // Downloads the package of `update` (as found by this updater's check), verifies it and runs
    // its installer over the install folder, waiting for it. Success means the new version is
    // installed and will start when the program relaunches.
    virtual std::expected<void, std::string> download_and_install(
        const OfferedUpdate& update, const DownloadCallbacks& callbacks,
        std::stop_token stop = {}) = 0;
};

class UpdateService {
  public:
    virtual ~UpdateService() = default;

    // A new updater for one attempt, or the reason none can be had (bad configuration).
    virtual std::expected<std::unique_ptr<Updater>, std::string> updater() = 0;

    // After a successful installation: the installed version is to start in place of this
    // program once its event loop has ended (the caller then ends the program).
    virtual void schedule_relaunch() = 0;
};

}  // namespace velmora::update
