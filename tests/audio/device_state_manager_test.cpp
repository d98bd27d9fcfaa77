/*
 * Drives the in-memory record of the microphone state directly and checks it through its getters,
 * its snapshot, the captured log and its JSON form. The mutators are expected to take what they
 * are given, even an id that the device list lacks, and consistency_issues() then reports the
 * contradiction. Time comes from a virtual clock that the tests advance before a change, so a
 * mutator that forgot to stamp would leave an older time behind and fail the comparison.
 */
#include "audio/device_state_manager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/clock.h"
#include "common/log_capture.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::info;

// Type and priority are fixed and the default flag is off, so two devices built here differ only
// in id and name.
PrioritizedMicrophoneDevice ranked(std::string id, std::string name) {
    return {std::move(id), std::move(name), false, DeviceType::UsbHeadset, 90};
}

class DeviceStateManagerTest : public testing::Test {
  protected:
    // Declared before the state built on it: members are constructed top to bottom and destroyed
    // in reverse, so the clock outlives its reader.
    VirtualClock clock;
    DeviceStateManager state{clock};
    logging::LogCapture log;
};

TEST_F(DeviceStateManagerTest, FreshRecordIsConsistentAndStampedAtConstruction) {
    EXPECT_TRUE(state.consistency_issues().empty());
    const auto info = state.snapshot();
    EXPECT_EQ(info.current_device_id, std::nullopt);
    EXPECT_EQ(info.current_device_name, std::nullopt);
    EXPECT_EQ(info.user_override, std::nullopt);
    EXPECT_TRUE(info.auto_selection_active);
    EXPECT_EQ(info.available_device_count, 0u);
    EXPECT_EQ(info.last_updated, clock.wall_now());
}

TEST_F(DeviceStateManagerTest, OverrideAndFlagMoveTogetherAndEveryMutatorStamps) {
    clock.advance(2s);
    // No device is listed yet, and the id is stored all the same: looking it up is left to the
    // caller.
    state.set_user_override("{missing}");
    EXPECT_EQ(state.user_override(), "{missing}");
    EXPECT_FALSE(state.auto_selection_active());
    EXPECT_EQ(state.last_updated(), clock.wall_now());
    EXPECT_TRUE(log.has(info, "🎤 [DeviceStateManager] Setting user override to: {missing}"));

    clock.advance(2s);
    state.clear_user_override();
    state.clear_user_override();  // again without an override: still logs and stamps
    EXPECT_EQ(state.user_override(), std::nullopt);
    EXPECT_TRUE(state.auto_selection_active());
    EXPECT_EQ(state.last_updated(), clock.wall_now());
    // One line from the set and one from each clear; the clear that found nothing counts too.
    EXPECT_EQ(log.lines().size(), 3u);

    clock.advance(2s);
    state.update_current_device(std::nullopt);
    EXPECT_EQ(state.last_updated(), clock.wall_now());
    EXPECT_TRUE(log.has(debug, "🎤 [DeviceStateManager] Current device cleared"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.target, "velmora_lib::smart_audio_manager");
    }
}

TEST_F(DeviceStateManagerTest, ConsistencyTextsComeInCheckOrder) {
    state.update_available_devices({ranked("{a}", "A")});
    state.update_current_device(ranked("{gone}", "Gone"));
    state.set_user_override("{also-gone}");
    // The current device was set first, yet the override's text leads: the order is that of the
    // checks, not of the calls.
    EXPECT_EQ(state.consistency_issues(),
              (std::vector<std::string>{"User override device '{also-gone}' is not available",
                                        "Current device '{gone}' is not in available devices"}));

    state.update_available_devices({ranked("{gone}", "Gone"), ranked("{also-gone}", "Back")});
    EXPECT_TRUE(state.consistency_issues().empty());
}

TEST_F(DeviceStateManagerTest, NewListLeavesTheCurrentDeviceAndLogsEachEntry) {
    state.update_current_device(ranked("{a}", "A"));
    // Drops the line that setting the current device wrote, so the count of 1 below covers the
    // empty update alone.
    log.clear();
    state.update_available_devices({});
    EXPECT_EQ(state.current_device(), ranked("{a}", "A"));
    EXPECT_EQ(state.consistency_issues(),
              std::vector<std::string>{"Current device '{a}' is not in available devices"});
    EXPECT_TRUE(log.has(debug, "🎤 [DeviceStateManager] Available devices updated: 0 devices"));
    EXPECT_EQ(log.lines().size(), 1u);

    state.update_available_devices({ranked("{a}", "A")});
    EXPECT_TRUE(log.has(debug, "  - A (Priority: 90, Type: UsbHeadset)"));
}

TEST_F(DeviceStateManagerTest, FindDeviceComparesBytes) {
    state.update_available_devices({ranked("{abc}", "A")});
    EXPECT_TRUE(state.find_device("{abc}"));
    EXPECT_FALSE(state.find_device("{ABC}"));
    EXPECT_FALSE(state.find_device("{abc"));
}

TEST_F(DeviceStateManagerTest, SnapshotRecordKeepsFieldOrder) {
    state.update_available_devices({ranked("{a}", "A")});
    state.update_current_device(ranked("{a}", "Mić \"1\""));
    auto record = device_state_info_json(state.snapshot());
    ASSERT_TRUE(record);
    // The expected nanos_since_epoch of 0 relies on the virtual clock standing at a whole second,
    // so this cast loses nothing.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
            .count();
    EXPECT_EQ(record->dump(),
              "{\"current_device_id\":\"{a}\",\"current_device_name\":\"Mić \\\"1\\\"\","
              "\"user_override\":null,\"auto_selection_active\":true,"
              "\"available_device_count\":1,\"last_updated\":{\"secs_since_epoch\":" +
                  std::to_string(seconds) + ",\"nanos_since_epoch\":0}}");
}

TEST(DeviceStateInfoRecord, TimeBeforeTheEpochCannotBeWritten) {
    VirtualClock before(true, std::chrono::system_clock::time_point{-1s});
    DeviceStateManager state(before);
    const auto record = device_state_info_json(state.snapshot());
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "SystemTime must be later than UNIX_EPOCH");
    // The record refuses such a time, while this helper answers 0; casting -1 to an unsigned type
    // would instead wrap to a huge number.
    EXPECT_EQ(whole_seconds_since_epoch(before.wall_now()), 0u);
}

}  // namespace
}  // namespace velmora::audio
