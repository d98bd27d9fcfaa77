// The PulseAudio back-end against servers that are not there or never answer: local sockets
// only, no daemon needed.
#include "platform/linux/pulse/pulse_audio_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "audio/device_enumeration.h"
#include "audio/device_monitor.h"
#include "common/temp_folder.h"
#include "fakes/silent_audio_server.h"

namespace velmora::platform::pulse {
namespace {

using testing_support::TempFolder;

TEST(PulseAudioEndpointsTest, AServerThatIsNotThereFailsCreatingTheEnumerator) {
    TempFolder folder;
    auto endpoints =
        make_pulse_audio_endpoints({.server = "unix:" + (folder.path() / "no-server").string()});

    auto devices = audio::enumerate_audio_devices(*endpoints);
    ASSERT_FALSE(devices);
    EXPECT_TRUE(devices.error().starts_with("Failed to create device enumerator: "))
        << devices.error();
    EXPECT_NE(devices.error().find("(PulseAudio error "), std::string::npos) << devices.error();

    auto listing = audio::list_devices_for_monitor(*endpoints);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().starts_with("Failed to create device enumerator: "))
        << listing.error();
}

TEST(PulseAudioEndpointsTest, AServerThatNeverAnswersIsGivenUpAfterTheTimeOut) {
    TempFolder folder;
    fakes::SilentAudioServer server(folder.path() / "silent");
    ASSERT_TRUE(server.listening());
    auto endpoints = make_pulse_audio_endpoints(
        {.server = server.address(), .timeout = std::chrono::milliseconds(200)});

    auto enumerator = endpoints->open_enumerator({});
    ASSERT_FALSE(enumerator);
    EXPECT_NE(enumerator.error().find("did not answer within 200 ms"), std::string::npos)
        << enumerator.error();
}

// The caller's stop ends a wait on a server that never answers at once, not at the time-out:
// what lets the program quit while its audio server hangs.
TEST(PulseAudioEndpointsTest, AStopEndsTheWaitForAServerThatNeverAnswers) {
    TempFolder folder;
    fakes::SilentAudioServer server(folder.path() / "silent");
    ASSERT_TRUE(server.listening());
    auto endpoints = make_pulse_audio_endpoints({.server = server.address()});
    std::stop_source stop;

    const auto started = std::chrono::steady_clock::now();
    std::jthread stopper([&] {
        while (server.connections() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    auto enumerator = endpoints->open_enumerator(stop.get_token());
    const auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(enumerator);
    EXPECT_EQ(enumerator.error(), "Stopped before the audio server answered");
    // The time-out is five seconds.
    EXPECT_LT(waited, std::chrono::seconds(3));
    // Once stopped, a listing fails without waiting at all.
    const auto again = std::chrono::steady_clock::now();
    auto listing = audio::list_devices_for_monitor(*endpoints, stop.get_token());
    ASSERT_FALSE(listing);
    EXPECT_NE(listing.error().find("Stopped before the audio server answered"), std::string::npos)
        << listing.error();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(3));
}

}  // namespace
}  // namespace velmora::platform::pulse
