#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fakes/fake_backend.h"

namespace velmora::fakes {

// What one release manifest offers (see the service's release_manifest.h for the format).
struct ManifestRelease {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string signature;  // .minisig text
    std::string target = "linux-x86_64";
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

std::string release_manifest_json(const ManifestRelease& release);

// An update server on 127.0.0.1: a manifest at /updates/manifest.json and a package at
// /packages/velmora-installer.sh.
class FakeUpdateServer {
  public:
    std::string manifest_url() const { return backend_.url() + "/updates/manifest.json"; }
    std::string package_url() const { return backend_.url() + kPackagePath; }

    void publish_manifest(std::string json, int status = 200);
    void publish(const ManifestRelease& release) {
        publish_manifest(release_manifest_json(release));
    }
    // Manifest requests get no answer until the server stops.
    void hold_manifest();
    // The package's bytes and how they are sent (body, pieces, break-off ...).
    void serve_package(ScriptedReply reply);

    std::size_t manifest_requests() const { return backend_.requests(kManifestPath).size(); }
    std::size_t package_requests() const { return backend_.requests(kPackagePath).size(); }
    FakeBackend& backend() { return backend_; }

  private:
    static constexpr const char* kManifestPath = "/updates/manifest.json";
    static constexpr const char* kPackagePath = "/packages/velmora-installer.sh";
    FakeBackend backend_;
};

}  // namespace velmora::fakes
