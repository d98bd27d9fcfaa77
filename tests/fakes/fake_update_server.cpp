/*
 * Builds release manifests and scripts the backend's replies for the manifest and package paths.
 */
#include "fakes/fake_update_server.h"

#include <nlohmann/json.hpp>

namespace velmora::fakes {

std::string release_manifest_json(const ManifestRelease& release) {
    // Absent notes or date leave their key out instead of writing null.
    nlohmann::ordered_json manifest;
    manifest["version"] = release.version;
    if (release.notes) {
        manifest["notes"] = *release.notes;
    }
    if (release.pub_date) {
        manifest["pub_date"] = *release.pub_date;
    }
    // Indexing creates the missing "targets" object, and the list of pairs becomes a JSON object
    // under the release's target.
    manifest["targets"][release.target] = {
        {"url", release.url}, {"size", release.size}, {"signature", release.signature}};
    return manifest.dump(2);
}

void FakeUpdateServer::publish_manifest(std::string json, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(json);
    backend_.reply("GET", kManifestPath, std::move(reply));
}

void FakeUpdateServer::hold_manifest() {
    ScriptedReply reply;
    reply.hold = true;
    backend_.reply("GET", kManifestPath, std::move(reply));
}

void FakeUpdateServer::serve_package(ScriptedReply reply) {
    // Overrides whatever content type the caller's reply carries.
    reply.content_type = "application/x-sh";
    backend_.reply("GET", kPackagePath, std::move(reply));
}

}  // namespace velmora::fakes
