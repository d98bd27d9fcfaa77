#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

// What one build of the program is released as: its version, and where and under which key it
// looks for updates. The values are build settings compiled into one small source per
// executable (src/release_settings.cpp), so the program and its update test variants share
// every other object and differ only in what they link.
struct ReleaseSettings {
    std::string version;
    std::string update_endpoint;
    std::string update_public_key;
    // Only the update test variants have it: their updater may speak plain http to a loopback
    // host, and their command line may name the update endpoint and key. Nothing read at run
    // time (a configuration file, .env, the environment) can turn it on.
    bool allow_loopback_http = false;
    // The accessibility helper to start; empty: the one beside the program. Only the test
    // variants' command line sets it, to put a stand-in helper in its place.
    std::string accessibility_helper;
};

// This executable's release settings.
ReleaseSettings release_settings();

// The settings after the test variants' options `--update-endpoint=URL`,
// `--update-public-key=KEY` and `--accessibility-helper=PATH`; other arguments are not looked
// at. A build without loopback http refuses them all, so a release cannot be pointed at another
// update server or made to start another program.
std::expected<ReleaseSettings, std::string> apply_release_options(
    ReleaseSettings settings, std::span<const std::string_view> arguments);

}  // namespace velmora::app
