/*
 * Carries one update attempt from the manifest request to the run of the installer. A check
 * fetches and parses the manifest and keeps the release it offers; the later install call accepts
 * only that release, downloads its package into a file, verifies signature and trusted comment,
 * and passes a read-only descriptor of the file to the installer. The two calls share the kept
 * release, so a check that made an offer has to come first. Each step returns an error text at its
 * first failure, and the steps after it do not run.
 */
#include "platform/linux/update/linux_updater.h"

#include <fmt/format.h>

#include "common/logging.h"
#include "http/http_client.h"
#include "platform/linux/update/installer_run.h"
#include "platform/linux/update/package_file.h"
#include "platform/linux/update/package_verification.h"
#include "platform/linux/update/release_manifest.h"
#include "platform/linux/update/update_address.h"

namespace velmora::platform {
namespace {

auto log() {
    return logging::logger("velmora_lib::update_service");
}

// Error texts are read by the update error classifier, which looks for words such as
// "network", "download", "install", "signature", "timeout", "permission", "disk", "corrupt"
// in that order of precedence. So each text leads with the word of its kind and never quotes
// server-chosen text (an address or a manifest value could carry an earlier row's word); the
// details go to the log.
std::string transfer_failure(const http::Error& error, std::string_view server) {
    log()->warn("update service: request to {} failed: {}", server, error.message);
    switch (error.kind) {
        case http::ErrorKind::Connect:
            return fmt::format("network error: could not reach {}", server);
        case http::ErrorKind::Timeout:
            return fmt::format("timeout: no answer from {} within the time allowed", server);
        case http::ErrorKind::Refused:
        case http::ErrorKind::Multipart:
            return fmt::format("request to {} refused before sending", server);
        case http::ErrorKind::Cancelled:
            return "request cancelled";
        case http::ErrorKind::TooLarge:
            return fmt::format("the answer of {} is larger than allowed", server);
        // Leaves the switch for the shared return below, which also covers a value that no case
        // names.
        case http::ErrorKind::Transfer:
            break;
    }
    return fmt::format("network error: the transfer from {} failed", server);
}

// A manifest is a few hundred bytes per target and signature.
constexpr std::size_t kMaxManifestBytes = 256 * 1024;

// The kept release is changed without a lock, so check() and download_and_install() on one object
// must not overlap.
class LinuxUpdater final : public update::Updater {
  public:
    LinuxUpdater(UpdateServiceSettings settings, MinisignPublicKey key, DottedVersion current)
        : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

    std::expected<std::optional<update::OfferedUpdate>, std::string> check(
        std::stop_token stop) override;
    std::expected<void, std::string> download_and_install(
        const update::OfferedUpdate& update, const update::DownloadCallbacks& callbacks,
        std::stop_token stop) override;

  private:
    http::Request request_to(const std::string& url, std::chrono::milliseconds deadline,
                             std::size_t max_body_bytes) const;
    std::expected<PackageFile, std::string> download(const ReleasePackage& package,
                                                     const update::DownloadCallbacks& callbacks,
                                                     const std::stop_token& stop) const;
    std::expected<void, std::string> verify_and_run(const ReleaseManifest& release,
                                                    const PackageFile& file,
                                                    const std::stop_token& stop) const;

    UpdateServiceSettings settings_;
    MinisignPublicKey key_;
    DottedVersion current_;
    // Set only when check() is about to return an offer, after the package was found present, so a
    // held value has a package and later code dereferences it without asking. A check that ends
    // earlier leaves the previous value in place.
    std::optional<ReleaseManifest> offered_;
};

// Fills in the limits that both requests share. The caller adds the stop token and, for a
// download, the body and progress callbacks.
http::Request LinuxUpdater::request_to(const std::string& url, std::chrono::milliseconds deadline,
                                       std::size_t max_body_bytes) const {
    http::Request request;
    request.url = url;
    request.connect_timeout = settings_.connect_timeout;
    request.low_speed_window = settings_.low_speed_window;
    request.deadline = deadline;
    request.max_body_bytes = max_body_bytes;
    return request;
}

std::expected<std::optional<update::OfferedUpdate>, std::string> LinuxUpdater::check(
    std::stop_token stop) {
    if (stop.stop_requested()) {
        return std::unexpected("update check cancelled");
    }
    http::Request request =
        request_to(settings_.endpoint, settings_.check_deadline, kMaxManifestBytes);
    // no-cache asks caches on the way to revalidate with the server, so that a stored older
    // manifest does not hide a new release.
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    request.stop = stop;
    const auto response = http::perform(request);
    if (!response) {
        // Cancellation is picked out before transfer_failure so that the text names the check and
        // no warning is logged for it.
        if (response.error().kind == http::ErrorKind::Cancelled) {
            return std::unexpected("update check cancelled");
        }
        return std::unexpected(transfer_failure(response.error(), "the update server"));
    }
    if (response->status != 200) {
        return std::unexpected(
            fmt::format("could not fetch the release manifest: the update server answered HTTP {}",
                        response->status));
    }
    auto manifest = parse_release_manifest(response->body, settings_.target);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    // The dereference relies on the manifest parser having accepted only versions that parse as
    // dotted numbers. A version that is not newer is no error: the result is an empty optional, as
    // it is for a release without a package for this target.
    if (!is_strictly_newer(*parse_dotted_version(manifest->version), current_)) {
        log()->info("update service: the server offers {}, not newer than {}", manifest->version,
                    settings_.current_version);
        return std::nullopt;
    }
    if (!manifest->package) {
        log()->info("update service: {} ships no package for {}", manifest->version,
                    settings_.target);
        return std::nullopt;
    }
    // The package address is chosen by the server, so it has to pass the same rule as the
    // configured endpoint. The reason goes to the log and the returned text stays fixed.
    if (auto allowed = check_update_address(manifest->package->url, settings_.allow_loopback_http);
        !allowed) {
        log()->warn("update service: package address refused: {}", allowed.error());
        return std::unexpected("invalid release manifest: the package address is not https");
    }
    // The offer copies its values before the manifest is moved into offered_; in the other order
    // it would read moved-from strings.
    update::OfferedUpdate offer{manifest->version, manifest->package->url, manifest->notes,
                                manifest->publication_date};
    offered_ = std::move(*manifest);
    return offer;
}

std::expected<PackageFile, std::string> LinuxUpdater::download(
    const ReleasePackage& package, const update::DownloadCallbacks& callbacks,
    const std::stop_token& stop) const {
    // The file is created before the request, so an unusable download folder is reported without
    // any transfer.
    auto file = PackageFile::create_in(settings_.download_folder);
    if (!file) {
        return std::unexpected(file.error());
    }
    // Not a byte more than the manifest announces is taken, and each piece goes to the file as
    // it arrives.
    http::Request request = request_to(package.url, settings_.download_deadline,
                                       static_cast<std::size_t>(package.size));
    request.stop = stop;
    // Keeps the reason of a failed write, since the callback itself can only answer true or false.
    // The callbacks capture locals by reference, which works because the request is performed
    // within this function.
    std::optional<std::string> write_failure;
    request.on_body = [&](std::span<const char> piece) {
        auto written =
            file->write_all({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        if (!written) {
            write_failure = std::move(written.error());
        }
        return !write_failure;
    };
    // Turns the running total into the size of each step: totals of 1000 and then 1500 are
    // reported as chunks of 1000 and 500, and a repeated total is not reported. It is kept up to
    // date even without an on_chunk callback, because the length check at the end uses it.
    std::uint64_t seen = 0;
    request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        if (received > seen && callbacks.on_chunk) {
            // A Content-Length of 0 with bytes arriving says nothing about the length.
            callbacks.on_chunk(static_cast<std::size_t>(received - seen),
                               total && *total > 0 ? total : std::nullopt);
        }
        seen = received;
        return true;
    };
    const auto response = http::perform(request);
    const auto incomplete = [&] {
        return fmt::format("download incomplete: {} of {} bytes arrived", seen, package.size);
    };
    // Asked before the response, because a failed write makes the callback return false and the
    // request's own error would then hide the real cause, such as a full disk.
    if (write_failure) {
        return std::unexpected(*write_failure);
    }
    if (!response) {
        if (response.error().kind == http::ErrorKind::TooLarge) {
            return std::unexpected(fmt::format(
                "corrupt package: more than the {} bytes the release manifest announces",
                package.size));
        }
        if (response.error().kind == http::ErrorKind::Cancelled) {
            return std::unexpected("download cancelled");
        }
        // A nonzero status is taken as a sign that the server had already answered, so a break at
        // this point is told as an incomplete download and not as a failure to reach the server.
        if (response.error().kind == http::ErrorKind::Transfer && response.error().status != 0) {
            log()->warn("update service: package body broke off: {}", response.error().message);
            return std::unexpected(incomplete());
        }
        return std::unexpected(transfer_failure(response.error(), "the package server"));
    }
    // Comes before the length check, so that an error answer is reported by its status and not as
    // a package of the wrong length.
    if (response->status != 200) {
        return std::unexpected(
            fmt::format("download failed: the package server answered HTTP {}", response->status));
    }
    // Catches a body that ended early without a transfer error: with 1000 bytes announced and 990
    // received, the text reads "990 of 1000 bytes arrived". The request's body limit covers the
    // opposite case.
    if (seen != package.size) {
        return std::unexpected(incomplete());
    }
    // The package lies inside the std::expected, so it takes an explicit move to hand it over to
    // the caller.
    return std::move(*file);
}

std::expected<void, std::string> LinuxUpdater::verify_and_run(const ReleaseManifest& release,
                                                              const PackageFile& file,
                                                              const std::stop_token& stop) const {
    // What is verified is what lies in the file now, and that file is what runs.
    const auto comment =
        verify_package_file(file, release.package->size, release.package->signature, key_);
    if (!comment) {
        log()->error("update service: package of {} refused: {}", release.version, comment.error());
        return std::unexpected(comment.error());
    }
    // A valid signature shows only that the key's holder signed these bytes. Without this test, a
    // signed package of an older version or another target would pass under this release's
    // manifest.
    if (!trusted_comment_names(*comment, release.version, settings_.target)) {
        log()->error("update service: package of {} refused: trusted comment \"{}\"",
                     release.version, *comment);
        return std::unexpected(
            fmt::format("signature's trusted comment does not name version {} for {}",
                        release.version, settings_.target));
    }
    // The last point at which a stop request counts: run_installer takes no stop token, so once
    // started the installer is bounded only by its time limit.
    if (stop.stop_requested()) {
        return std::unexpected("update abandoned before it was applied");
    }
    // Stays in scope until run_installer returns, since that call receives only the bare
    // descriptor number.
    const auto readable = file.reopen_read_only();
    if (!readable) {
        return std::unexpected(readable.error());
    }
    log()->info("update service: package of {} verified; running it", release.version);
    return run_installer(readable->get(), settings_.install_folder, settings_.installer_time_limit);
}

std::expected<void, std::string> LinuxUpdater::download_and_install(
    const update::OfferedUpdate& update, const update::DownloadCallbacks& callbacks,
    std::stop_token stop) {
    // The caller's offer is only compared. Address, size and signature are then taken from
    // offered_, so a changed or foreign offer cannot steer the download. The package is
    // dereferenced only after offered_ is known to be set.
    if (!offered_ || offered_->version != update.version ||
        offered_->package->url != update.download_url) {
        return std::unexpected(
            fmt::format("this updater has not offered version {}", update.version));
    }
    if (settings_.install_folder.empty()) {
        return std::unexpected(
            "cannot install: this copy of the program does not run from an install folder");
    }
    // Before anything is fetched: a tree the user cannot change is left as it is.
    if (auto writable = check_install_tree_writable(settings_.install_folder); !writable) {
        return writable;
    }
    log()->info("update service: fetching the package of {}", offered_->version);
    const auto file = download(*offered_->package, callbacks, stop);
    if (!file) {
        return std::unexpected(file.error());
    }
    // Fires once the whole package has arrived but before it is verified, so an error can still
    // follow it.
    if (callbacks.on_download_finished) {
        callbacks.on_download_finished();
    }
    // The package file is held here until the installer has ended, because file is destroyed only
    // when this function returns.
    return verify_and_run(*offered_, *file, stop);
}

}  // namespace

// Settings and key are copied into the updater, so it does not depend on the service staying
// alive.
std::unique_ptr<update::Updater> make_linux_updater(const UpdateServiceSettings& settings,
                                                    const MinisignPublicKey& key,
                                                    DottedVersion current_version) {
    return std::make_unique<LinuxUpdater>(settings, key, std::move(current_version));
}

}  // namespace velmora::platform
