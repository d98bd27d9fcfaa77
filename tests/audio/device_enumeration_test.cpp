/*
 * Runs the microphone listing against a fake audio system and checks the devices, the log lines
 * and the clean-up. A table test arranges the fake, calls enumerate_audio_devices and compares the
 * whole list; the tests after it look at log text, session ownership and the steps whose failure
 * ends the listing with an error. The fake counts sessions and open objects, which shows that what
 * was taken is given back on error paths as well. Trouble with a single endpoint drops it or
 * substitutes its name, and an empty result is replaced by two fallback devices.
 */
#include "audio/device_enumeration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "fakes/fake_audio_endpoints.h"

namespace velmora::audio {
namespace {

using Endpoint = fakes::FakeAudioEndpoints::Endpoint;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// The three nullopts are, in order, the failure to fetch the item, to read its id and to read its
// name; none of them is set here.
Endpoint endpoint(std::string id, std::string name) {
    return {std::move(id), std::move(name), std::nullopt, std::nullopt, std::nullopt};
}

Endpoint unreadable_name(std::string id, EndpointTextFailure failure, std::string diagnostic) {
    auto e = endpoint(std::move(id), "");
    e.name_error = EndpointTextError{failure, std::move(diagnostic)};
    return e;
}

// Fetching this item fails, so its id is not reached and must not turn up in a listing.
Endpoint unfetchable(std::string error) {
    auto e = endpoint("never-read", "");
    e.item_error = std::move(error);
    return e;
}

const std::vector<MicrophoneDevice> kFallbackDevices = {
    {"fallback_default", "Default Microphone (Fallback)", true},
    {"fallback_system", "System Microphone (Fallback)", false}};

struct ListingCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    std::string name;
    std::function<void(fakes::FakeAudioEndpoints&)> arrange;
    std::vector<MicrophoneDevice> expected;
};

class EnumerationTable : public testing::TestWithParam<ListingCase> {};

TEST_P(EnumerationTable, ListsDevicesAndGivesBackEverythingItTook) {
    fakes::FakeAudioEndpoints fake;
    // Set before arrange runs, so that a case may replace the default id or make it unreadable.
    fake.set_default_id("{usb}");
    GetParam().arrange(fake);

    const auto devices = enumerate_audio_devices(fake);

    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(*devices, GetParam().expected);
    EXPECT_EQ(fake.open_objects(), 0);
    EXPECT_FALSE(fake.released_too_early());
    EXPECT_EQ(fake.releases(), fake.initializations());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, EnumerationTable,
    testing::Values(
        ListingCase{"NoEndpoints", [](auto& fake) { fake.set_endpoints({}); }, kFallbackDevices},
        ListingCase{"EveryEndpointFailsAtItemOrId",
                    [](auto& fake) {
                        // Three ways to lose an endpoint: the item cannot be fetched, its id
                        // cannot be read, or its id cannot be converted. With all of them lost,
                        // the result equals that of no endpoints at all.
                        auto bad_id = endpoint("x", "X");
                        bad_id.id_error = EndpointTextError{EndpointTextFailure::Read, "E_FAIL"};
                        auto bad_text = endpoint("y", "Y");
                        bad_text.id_error =
                            EndpointTextError{EndpointTextFailure::Conversion, "bad UTF-16"};
                        fake.set_endpoints({unfetchable("E_NOTFOUND"), bad_id, bad_text});
                    },
                    kFallbackDevices},
        ListingCase{"NoDefaultFlagsNone",
                    [](auto& fake) {
                        fake.set_default_id(std::nullopt);
                        fake.set_endpoints({endpoint("{usb}", "USB Mic"), endpoint("{b}", "B")});
                    },
                    {{"{usb}", "USB Mic", false}, {"{b}", "B", false}}},
        ListingCase{"DefaultIdUnreadableFlagsNone",
                    [](auto& fake) {
                        // The default is {usb} and that device is listed, but the default id
                        // cannot be read, so nothing matches it and no device is flagged.
                        fake.fail_default_id({EndpointTextFailure::Read, "E_OUTOFMEMORY"});
                        fake.set_endpoints({endpoint("{usb}", "USB Mic")});
                    },
                    {{"{usb}", "USB Mic", false}}},
        ListingCase{"DefaultMatchesBytesExactly",
                    [](auto& fake) {
                        fake.set_endpoints({endpoint("{USB}", "Upper"), endpoint("{usb}", "Mic")});
                    },
                    {{"{USB}", "Upper", false}, {"{usb}", "Mic", true}}},
        ListingCase{"UnreadableNamesTakeThePositionCountingSkippedEndpoints",
                    [](auto& fake) {
                        // The default device gets a fixed name of its own. Another one gets its
                        // place in the system's list, counted from 1 and including endpoints that
                        // were skipped: {c} has index 2, so it is Mikrofon 3 though it is second
                        // in the result.
                        fake.set_endpoints(
                            {unreadable_name("{usb}", EndpointTextFailure::Read, "E_FAIL"),
                             unfetchable("E_NOTFOUND"),
                             unreadable_name("{c}", EndpointTextFailure::UnexpectedType,
                                             "VT_EMPTY (0)")});
                    },
                    {{"{usb}", "Podrazumevani mikrofon", true}, {"{c}", "Mikrofon 3", false}}},
        ListingCase{"EmptyNameIsKeptAndEqualNamesBothListed",
                    [](auto& fake) {
                        // An empty name that was read without error is no failure and gets no
                        // substitute; devices are told apart by id, not by name.
                        fake.set_endpoints(
                            {endpoint("{a}", ""), endpoint("{b}", "Mic"), endpoint("{c}", "Mic")});
                    },
                    {{"{a}", "", false}, {"{b}", "Mic", false}, {"{c}", "Mic", false}}}),
    [](const auto& info) { return info.param.name; });

TEST(Enumeration, LogsTheSubstituteNameWithItsReason) {
    fakes::FakeAudioEndpoints fake;
    fake.set_default_id(std::nullopt);
    // The two kinds of number in the log differ: {c} is device 2 in the system's list but final
    // device 1, because the endpoint before it was dropped.
    fake.set_endpoints({endpoint("{a}", "A"), unfetchable("Element not found. (0x80070490)"),
                        unreadable_name("{c}", EndpointTextFailure::OpenProperties,
                                        "Access is denied. (0x80070005)")});
    logging::LogCapture log;

    ASSERT_TRUE(enumerate_audio_devices(fake));

    EXPECT_TRUE(log.has(
        warn, "🎤 [AUDIO] ⚠️ No default device found: Element not found. (0x80070490)"));
    EXPECT_TRUE(
        log.has(err, "🎤 [AUDIO] ❌ Failed to get device 1: Element not found. (0x80070490)"));
    EXPECT_TRUE(log.has(warn,
                        "🎤 [AUDIO] ⚠️ Failed to get device 2 friendly name: Failed to open "
                        "property store: Access is denied. (0x80070005)"));
    EXPECT_TRUE(log.has(info, "🎤 [AUDIO] ✅ Device 2 final name: Mikrofon 3"));
    EXPECT_TRUE(log.has(info, "🎤 [AUDIO] Enumeration complete. Found 2 valid devices"));
    EXPECT_TRUE(log.has(info, "🎤 [AUDIO] Final device 1: Mikrofon 3 (ID: {c}, default: false)"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.target, "velmora_lib") << line.message;
    }
}

TEST(Enumeration, FriendlyNameReasonsNameTheFailingStep) {
    // Each kind of failure has a prefix for the step that failed, and the diagnostic is appended
    // unchanged.
    EXPECT_EQ(friendly_name_failure_reason({EndpointTextFailure::Read, "E_FAIL"}),
              "Failed to get friendly name: E_FAIL");
    EXPECT_EQ(friendly_name_failure_reason({EndpointTextFailure::UnexpectedType, "VT_UI4 (19)"}),
              "Unexpected PROPVARIANT type: VT_UI4 (19)");
    EXPECT_EQ(friendly_name_failure_reason({EndpointTextFailure::Conversion, "invalid UTF-16"}),
              "Failed to convert name: invalid UTF-16");
}

TEST(Enumeration, NoEndpointsLogsTheFallback) {
    fakes::FakeAudioEndpoints fake;
    logging::LogCapture log;
    ASSERT_TRUE(enumerate_audio_devices(fake));
    EXPECT_TRUE(log.has(
        warn, "🎤 [AUDIO] ⚠️ No devices found, creating comprehensive fallback devices"));
    EXPECT_TRUE(log.has(info, "🎤 [AUDIO] ✅ Added 2 fallback devices"));
    EXPECT_TRUE(log.has(info,
                        "🎤 [AUDIO] Final device 0: Default Microphone (Fallback) (ID: "
                        "fallback_default, default: true)"));
}

// Joining the audio system: an owned session is given back once, on success and on every
// failure after it; a thread already joined in another mode carries on and gives back nothing.
TEST(Enumeration, SessionIsGivenBackExactlyWhenOwned) {
    struct Case {
        SessionOwnership ownership;
        std::function<void(fakes::FakeAudioEndpoints&)> fail;
        int releases;
        std::string joined_line;
    };
    const auto none = [](fakes::FakeAudioEndpoints&) {};
    // Fails after the session was joined, so the clean-up on an error path is covered too.
    const auto listing = [](fakes::FakeAudioEndpoints& f) { f.fail_listing("E_FAIL"); };
    const std::vector<Case> cases = {
        {SessionOwnership::Owned, none, 1, "🎤 [AUDIO] ✅ COM initialized successfully"},
        {SessionOwnership::Owned, listing, 1, "🎤 [AUDIO] ✅ COM initialized successfully"},
        {SessionOwnership::AlreadyInOtherMode, none, 0,
         "🎤 [AUDIO] ✅ COM already initialized (RPC_E_CHANGED_MODE)"},
        {SessionOwnership::AlreadyInOtherMode, listing, 0,
         "🎤 [AUDIO] ✅ COM already initialized (RPC_E_CHANGED_MODE)"},
    };
    for (const auto& c : cases) {
        fakes::FakeAudioEndpoints fake;
        fake.set_endpoints({endpoint("{a}", "A")});
        fake.set_ownership(c.ownership);
        c.fail(fake);
        logging::LogCapture log;
        // The result is ignored, since half of the rows end in an error; the counters are what
        // matters.
        enumerate_audio_devices(fake);
        EXPECT_EQ(fake.initializations(), 1);
        EXPECT_EQ(fake.releases(), c.releases);
        EXPECT_FALSE(fake.released_too_early());
        EXPECT_TRUE(log.has(info, c.joined_line));
    }
}

TEST(Enumeration, FatalStepsAnswerTheirPrefixedErrorAndLogIt) {
    struct Case {
        std::function<void(fakes::FakeAudioEndpoints&)> fail;
        std::string error;
    };
    // In the order of the steps: join the system, open the enumerator, list the endpoints, count
    // them. Each row breaks one step and leaves those before it working.
    const std::vector<Case> cases = {
        {[](auto& f) { f.fail_initialize("Not enough memory (0x8007000E)"); },
         "Failed to initialize COM: Not enough memory (0x8007000E)"},
        {[](auto& f) { f.fail_open_enumerator("Connection refused"); },
         "Failed to create device enumerator: Connection refused"},
        {[](auto& f) { f.fail_listing("E_FAIL"); }, "Failed to enumerate audio endpoints: E_FAIL"},
        {[](auto& f) { f.fail_count("E_POINTER"); }, "Failed to get device count: E_POINTER"},
    };
    for (const auto& c : cases) {
        fakes::FakeAudioEndpoints fake;
        fake.set_endpoints({endpoint("{a}", "A")});
        c.fail(fake);
        logging::LogCapture log;
        const auto devices = enumerate_audio_devices(fake);
        ASSERT_FALSE(devices);
        EXPECT_EQ(devices.error(), c.error);
        EXPECT_TRUE(log.has(err, "🎤 [AUDIO] ❌ " + c.error));
        EXPECT_EQ(fake.open_objects(), 0);
        EXPECT_EQ(fake.releases(), fake.initializations());
    }
}

TEST(Enumeration, MockDevicesAreTheManagersStandIns) {
    logging::LogCapture log;
    // The display names are those of the fallback devices, so the ids are what tells the two sets
    // apart.
    EXPECT_EQ(create_mock_devices(), (std::vector<MicrophoneDevice>{
                                         {"mock_default", "Default Microphone (Fallback)", true},
                                         {"mock_system", "System Microphone (Fallback)", false}}));
    // One line and no more, under the manager's own log target rather than the one the listing
    // uses.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].target, "velmora_lib::smart_audio_manager");
    EXPECT_TRUE(log.has(warn, "🎤 [SmartAudioManager] Creating mock device fallback"));
}

}  // namespace
}  // namespace velmora::audio
