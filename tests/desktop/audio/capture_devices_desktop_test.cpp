// Capture devices of a real PulseAudio daemon (the one the private session starts): virtual
// sources named like a USB microphone, a headset and a built-in array are added and removed
// with pactl, and the listing, the ranking and the device monitor follow them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_enumeration.h"
#include "audio/device_monitor.h"
#include "audio/device_priority_engine.h"
#include "common/clock.h"
#include "platform/linux/pulse/pulse_audio_endpoints.h"
#include "pulse_daemon.h"
#include "support/command_output.h"
#include "virtual_source.h"

namespace velmora::audio {

// Failed comparisons print events the way the log does.
void PrintTo(const DeviceChangeEvent& event, std::ostream* out) {
    *out << debug_form(event);
}

namespace {

using test_support::output_of;
using testing::VirtualSource;

constexpr const char* kUsbMic = "Microphone (2- USB Audio Device)";
constexpr const char* kHeadset = "Headset Microphone (Jabra Evolve 40)";
constexpr const char* kArray = "Microphone Array (Realtek(R) Audio)";

bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class CaptureDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (output_of("pactl info >/dev/null 2>&1 && echo up").empty()) {
            GTEST_SKIP() << "no PulseAudio daemon answers in this session";
        }
    }

    std::shared_ptr<AudioEndpoints> endpoints_ = platform::pulse::make_pulse_audio_endpoints();
};

std::vector<std::string> ids_of(const std::vector<PrioritizedMicrophoneDevice>& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices) {
        ids.push_back(device.id);
    }
    return ids;
}

TEST_F(CaptureDevicesTest, ListsCaptureSourcesRankedByCategory) {
    VirtualSource array("velmora_array", kArray);
    VirtualSource usb("velmora_usb_mic", kUsbMic);
    VirtualSource headset("velmora_headset", kHeadset);
    ASSERT_TRUE(array.loaded() && usb.loaded() && headset.loaded());
    output_of("pactl set-default-source velmora_array");

    auto devices = enumerate_audio_devices(*endpoints_);
    ASSERT_TRUE(devices) << devices.error();
    // The null output's monitor is no microphone; the sources come in the server's order.
    EXPECT_EQ(*devices, (std::vector<MicrophoneDevice>{{"velmora_array", kArray, true},
                                                       {"velmora_usb_mic", kUsbMic, false},
                                                       {"velmora_headset", kHeadset, false}}));

    const auto ranked = prioritize_devices(new_priority_engine(), *devices);
    EXPECT_EQ(ids_of(ranked),
              (std::vector<std::string>{"velmora_headset", "velmora_usb_mic", "velmora_array"}));
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].device_type, DeviceType::UsbHeadset);
    EXPECT_EQ(ranked[1].device_type, DeviceType::UsbGenericMic);
    EXPECT_EQ(ranked[2].device_type, DeviceType::BuiltinArray);
    EXPECT_TRUE(ranked[2].is_default);
}

TEST_F(CaptureDevicesTest, OnlyAMonitorIsNoCaptureDeviceAndNoDefault) {
    output_of("pactl set-default-source velmora_null.monitor");
    auto enumerator = endpoints_->open_enumerator({});
    ASSERT_TRUE(enumerator) << enumerator.error();
    auto collection = (*enumerator)->active_capture_endpoints();
    ASSERT_TRUE(collection) << collection.error();
    EXPECT_EQ((*collection)->count(), 0u);
    auto default_endpoint = (*enumerator)->default_capture_endpoint();
    ASSERT_FALSE(default_endpoint);
    EXPECT_NE(default_endpoint.error().find("monitor"), std::string::npos)
        << default_endpoint.error();
}

// The monitor runs on virtual time, so the test decides when each poll happens and counts
// them; every listing is a real one against the daemon.
class MonitorPolls {
  public:
    explicit MonitorPolls(VirtualClock& clock) : clock_(clock) {}

    // Waits until the loop sleeps after its `n`th listing (the initial one is 0).
    bool sleeping_after(std::size_t n) {
        return eventually(
            [&] { return clock_.sleeps().size() == n + 1 && clock_.sleepers() == 1; });
    }
    // Lets one poll happen and waits until the loop sleeps again.
    bool poll() {
        const auto sleeps = clock_.sleeps();
        clock_.advance(sleeps.back());
        return sleeping_after(sleeps.size());
    }
    // The next event the monitor sends within two polls.
    std::optional<DeviceChangeEvent> next_event(Receiver<DeviceChangeEvent>& receiver) {
        for (int polls = 0; polls < 2; ++polls) {
            if (auto event = receiver.try_recv()) {
                return event;
            }
            if (!poll()) {
                return std::nullopt;
            }
        }
        return receiver.try_recv();
    }

  private:
    VirtualClock& clock_;
};

TEST_F(CaptureDevicesTest, MonitorReportsSourcesArrivingAndLeavingWithinTwoPolls) {
    VirtualClock clock(false);
    DeviceMonitor monitor(endpoints_, clock);
    auto receiver = monitor.register_monitoring();
    ASSERT_TRUE(receiver) << receiver.error();
    MonitorPolls polls(clock);
    ASSERT_TRUE(polls.sleeping_after(0));

    auto usb = std::make_unique<VirtualSource>("velmora_usb_mic", kUsbMic);
    EXPECT_EQ(polls.next_event(*receiver),
              (DeviceChangeEvent{DeviceChangeType::Added, "velmora_usb_mic", kUsbMic}));
    auto headset = std::make_unique<VirtualSource>("velmora_headset", kHeadset);
    EXPECT_EQ(polls.next_event(*receiver),
              (DeviceChangeEvent{DeviceChangeType::Added, "velmora_headset", kHeadset}));
    VirtualSource array("velmora_array", kArray);
    EXPECT_EQ(polls.next_event(*receiver),
              (DeviceChangeEvent{DeviceChangeType::Added, "velmora_array", kArray}));

    headset.reset();
    EXPECT_EQ(polls.next_event(*receiver),
              (DeviceChangeEvent{DeviceChangeType::Removed, "velmora_headset", kHeadset}));

    // One leaves and another arrives between two polls: the removal comes first.
    usb.reset();
    VirtualSource second_headset("velmora_headset_2", kHeadset);
    ASSERT_TRUE(polls.poll());
    EXPECT_EQ(receiver->try_recv(),
              (DeviceChangeEvent{DeviceChangeType::Removed, "velmora_usb_mic", kUsbMic}));
    EXPECT_EQ(receiver->try_recv(),
              (DeviceChangeEvent{DeviceChangeType::Added, "velmora_headset_2", kHeadset}));

    // Nothing changes: nothing is sent.
    ASSERT_TRUE(polls.poll());
    EXPECT_EQ(receiver->try_recv(), std::nullopt);

    monitor.unregister_monitoring();
    EXPECT_EQ(receiver->recv(), std::nullopt);
}

// One connection is kept between listings; a server that went away and came back must not
// leave the listings failing on it.
TEST_F(CaptureDevicesTest, ListingsFollowAServerThatStopsAndStartsAgain) {
    const char* session = std::getenv("VELMORA_SESSION_DIR");
    testing::PulseDaemon daemon(std::filesystem::path(session ? session : "/tmp") / "second-pulse");
    ASSERT_TRUE(daemon.start());
    auto endpoints = platform::pulse::make_pulse_audio_endpoints({.server = daemon.server()});
    auto listing = list_devices_for_monitor(*endpoints);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_TRUE(listing->empty());

    daemon.stop();
    listing = list_devices_for_monitor(*endpoints);
    ASSERT_FALSE(listing);
    // The kept connection is noticed gone before it is used: reaching the server fails.
    EXPECT_TRUE(listing.error().starts_with("Failed to create device enumerator: "))
        << listing.error();

    ASSERT_TRUE(daemon.start());
    listing = list_devices_for_monitor(*endpoints);
    EXPECT_TRUE(listing) << listing.error();
}

}  // namespace
}  // namespace velmora::audio
