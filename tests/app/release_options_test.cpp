/*
 * Checks how command line options change the release settings and how the result reaches the
 * application context. Two sets of settings feed the tests, alike except for allow_loopback_http:
 * the same option is refused with the flag off and applied with it on. Every refusal is compared
 * with its full error text. Arguments that are not release options pass without an error and
 * change nothing checked here.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/release_settings.h"

namespace velmora::app {
namespace {

// The values are given by position, so a change in the order of the ReleaseSettings fields has to
// be followed here.
ReleaseSettings shipped() {
    return {"1.0.1",
            "https://updates.example.org/manifest.json",
            "RWQfvUSAhtSjwp1HWb0VuJMMVDWcjb5dsjwCCqc/qTVy6TL/81MmDuhi",
            false,
            {}};
}

ReleaseSettings test_variant() {
    auto settings = shipped();
    // This flag alone turns the shipped settings into ones that accept the update options.
    settings.allow_loopback_http = true;
    return settings;
}

TEST(ReleaseOptions, TestVariantTakesEndpointAndKeyFromTheCommandLine) {
    // "--sync" is no release option and has to be passed over; the helper path holds a space,
    // which must survive as part of the value.
    const std::vector<std::string_view> arguments{
        "--sync", "--update-endpoint=http://127.0.0.1:4711/manifest.json",
        "--update-public-key=RWTestKey=", "--accessibility-helper=/tmp/stand-in helper"};
    const auto settings = apply_release_options(test_variant(), arguments);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->update_endpoint, "http://127.0.0.1:4711/manifest.json");
    // Base64 padding and '=' inside the value stay part of it.
    EXPECT_EQ(settings->update_public_key, "RWTestKey=");
    EXPECT_EQ(settings->accessibility_helper, "/tmp/stand-in helper");
    // No option touches the version, so it keeps the value from shipped().
    EXPECT_EQ(settings->version, "1.0.1");
    EXPECT_TRUE(settings->allow_loopback_http);
}

TEST(ReleaseOptions, RefusalsAndArgumentsLeftAlone) {
    struct Case {
        const char* name;
        ReleaseSettings settings;
        std::vector<std::string_view> arguments;
        std::string_view error;  // empty: accepted with the endpoint unchanged
    };
    // The refusal comes before the check for a value: a bare --update-endpoint is an unknown
    // option for shipped() but lacks a value for test_variant(). Names are matched whole, so
    // --update-endpoints=x is not taken for --update-endpoint.
    const Case cases[] = {
        {"release refuses the endpoint",
         shipped(),
         {"--update-endpoint=http://127.0.0.1:1/m.json"},
         "unknown option --update-endpoint (only the update test builds accept it)"},
        {"release refuses the key",
         shipped(),
         {"--update-public-key=RWQ"},
         "unknown option --update-public-key (only the update test builds accept it)"},
        {"release refuses another helper",
         shipped(),
         {"--accessibility-helper=/tmp/anything"},
         "unknown option --accessibility-helper (only the update test builds accept it)"},
        {"release refuses even an empty value",
         shipped(),
         {"--update-endpoint"},
         "unknown option --update-endpoint (only the update test builds accept it)"},
        {"missing value",
         test_variant(),
         {"--update-endpoint"},
         "option --update-endpoint needs a value: --update-endpoint=..."},
        {"empty value",
         test_variant(),
         {"--update-public-key="},
         "option --update-public-key needs a value: --update-public-key=..."},
        {"a longer option of another name", shipped(), {"--update-endpoints=x"}, ""},
        {"no arguments", shipped(), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = apply_release_options(c.settings, c.arguments);
        if (c.error.empty()) {
            ASSERT_TRUE(settings) << settings.error();
            EXPECT_EQ(settings->update_endpoint, c.settings.update_endpoint);
        } else {
            ASSERT_FALSE(settings);
            EXPECT_EQ(settings.error(), c.error);
        }
    }
}

TEST(ReleaseOptions, ContextCarriesTheReleaseSettings) {
    auto settings = test_variant();
    // Version and endpoint are moved away from the shipped values, so a context built from fixed
    // constants would fail the first two checks.
    settings.version = "1.0.2";
    settings.update_endpoint = "http://127.0.0.1:4711/manifest.json";
    const auto context = build_app_context(settings);
    EXPECT_EQ(context.identity.version, "1.0.2");
    EXPECT_EQ(context.updater.endpoints, std::vector<std::string>{settings.update_endpoint});
    EXPECT_EQ(context.updater.pubkey, settings.update_public_key);
}

}  // namespace
}  // namespace velmora::app
