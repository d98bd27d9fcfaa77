/*
 * Sends microphone commands through the command registry as a page would and checks the JSON or
 * error that comes back, together with the log lines and stored files. The handlers work on
 * in-memory endpoints and a virtual clock shared with the tests, so a test changes the devices or
 * the time between two calls and sees the effect in the next answer. The main divide is whether a
 * manager has been put into the shell's state: without one the commands answer errors or reduced
 * legacy forms, with one they report what it holds. Commands are registered before a test makes
 * its manager, so a handler has to look the manager up when it is called.
 */
#include "audio/microphone_commands.h"

#include <gtest/gtest.h>

#include "microphone_fixture.h"
#include "support/command_call.h"
#include "support/command_table.h"

namespace velmora::audio {
namespace {

using json::Json;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::kDevices;
using testing::read_text;
using testing::write_text;
using Endpoint = fakes::FakeAudioEndpoints::Endpoint;

// Kept in exactly the layout shown because one test compares the whole file byte for byte; even a
// rewrite with the same values but other spacing would count as a change.
const char* const kSettingsWithChoice =
    "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": \"{usb}\"\n}";

class MicrophoneCommandsTest : public testing::MicrophoneFixture {
  protected:
    MicrophoneCommandsTest() {
        register_microphone_commands(registry, {endpoints, &clock});
        // The one endpoint is also the default, so answers built by enumeration mark {usb} as
        // default. In kDevices the default is {builtin}, which lets a test tell an answer from the
        // manager's list from an enumerated one.
        endpoints->set_endpoints({{"{usb}", "Blue Yeti", {}, {}, {}}});
        endpoints->set_default_id("{usb}");
    }

    // Sends an empty argument object, so the tests vary nothing but the command name.
    shell::CommandResult call(const std::string& name) {
        return test_support::call_command(registry, app, name, "{}", "settings");
    }

    shell::CommandRegistry registry;
};

TEST_F(MicrophoneCommandsTest, RegistersEveryMicrophoneCommandExactlyAsThePageCallsThem) {
    test_support::expect_registry_matches_command_table(registry);
    // The fixed count also fails when a command is added or dropped on both sides of the table
    // comparison.
    EXPECT_EQ(registry.names().size(), 24u);
}

// No manager is made here, so the lookup in the shell's state finds none. Commands that need the
// manager fail with one shared error text, while the log line carries the tag of the command's own
// area.
TEST_F(MicrophoneCommandsTest, WithoutTheManagerFourFailAndFourAnswerLegacyForms) {
    struct Refusal {
        std::string command;
        std::string error_line;
    };
    for (const auto& c :
         std::vector<Refusal>{{"clear_smart_user_override",
                               "🎤 [SmartAudioManager] ❌ SmartAudioManager not found in app state"},
                              {"is_smart_auto_selection_active",
                               "🎤 [SmartAudioManager] ❌ SmartAudioManager not found in app state"},
                              {"get_device_state_info",
                               "🎤 [SmartAudioManager] ❌ SmartAudioManager not found in app state"},
                              {"start_wmi_device_monitoring",
                               "🎤 [WMI] ❌ SmartAudioManager not found in app state"}}) {
        // Three of the commands log the same line. Without this clearing, a line left by the
        // previous command would satisfy the check for the next one.
        log.clear();
        const auto answer = call(c.command);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error(), "SmartAudioManager not available");
        EXPECT_TRUE(log.has(err, c.error_line)) << c.command;
    }

    const Json usb = {{"id", "{usb}"}, {"is_default", true}, {"name", "Blue Yeti"}};
    // No manager supplies a list, so this entry comes from enumerating the endpoints.
    EXPECT_EQ(call("get_available_microphones"), Json::array({usb}));

    auto events = call("get_device_change_events");
    ASSERT_TRUE(events);
    // The time is checked by itself and then erased, so that the rest of the object can be
    // compared as a whole and an unexpected extra key fails the test.
    EXPECT_EQ((*events)["timestamp"], 1'700'000'000u);
    events->erase("timestamp");
    // The outer parentheses are needed: the preprocessor would otherwise split the braces' commas
    // into further macro arguments.
    EXPECT_EQ(*events, (Json{{"available_devices", Json::array({usb})},
                             {"current_device", nullptr},
                             {"event_capabilities",
                              {{"automatic_fallback", false},
                               {"priority_based_selection", false},
                               {"real_time_notifications", false},
                               {"wmi_monitoring", false}}},
                             {"selection_mode", "legacy"},
                             {"user_override", nullptr}}));
    EXPECT_TRUE(log.has(warn, "🎤 [API] SmartAudioManager not available for device change events"));

    // The device list is empty here although an endpoint exists: without the manager this status
    // does not enumerate, unlike the two answers above.
    EXPECT_EQ(call("get_enhanced_device_status"),
              (Json{{"available_devices", Json::array()},
                    {"capabilities",
                     {{"automatic_fallback", false},
                      {"priority_based", false},
                      {"real_time_events", false},
                      {"smart_selection", false}}},
                    {"current_device", nullptr},
                    {"selection_mode", "legacy"},
                    {"state_consistency",
                     {{"is_valid", false},
                      {"issues", Json::array({"SmartAudioManager not available"})}}}}));

    // The legacy status takes the saved id from this file and looks it up among the enumerated
    // devices, so {usb} comes back as a full entry. It is reported as the current device, while
    // the override field stays null.
    write_text(settings_path(), kSettingsWithChoice);
    EXPECT_EQ(
        call("get_current_device_selection_status"),
        (Json{{"capabilities",
               {{"automatic_fallback", false},
                {"priority_based", false},
                {"smart_selection", false},
                {"user_override", false}}},
              {"current_device", usb},
              {"selection_type", "legacy"},
              {"state_consistency",
               {{"is_valid", false}, {"issues", Json::array({"SmartAudioManager not available"})}}},
              {"timestamp", 1'700'000'000u},
              {"user_override_device", nullptr}}));
}

TEST_F(MicrophoneCommandsTest, AvailableMicrophonesFallBackStepByStep) {
    const Json standby = Json::array(
        {{{"id", "default"}, {"is_default", true}, {"name", "Podrazumevani mikrofon"}},
         {{"id", "realtek_array"},
          {"is_default", false},
          {"name", "Microphone Array (Realtek Audio)"}},
         {{"id", "usb_headset"}, {"is_default", false}, {"name", "USB Headset Microphone"}}});
    endpoints->fail_open_enumerator("Connection refused");
    EXPECT_EQ(call("get_available_microphones"), standby);
    EXPECT_TRUE(log.has(err,
                        "🎤 [API] ❌ Failed to enumerate real microphones: Failed to create "
                        "device enumerator: Connection refused"));

    // A manager with an empty list falls through to enumeration too.
    const auto manager = make_manager({});
    EXPECT_EQ(call("get_available_microphones"), standby);

    // The ranked list puts {usb} ahead of {builtin}, the reverse of kDevices, because its priority
    // is higher (95 against 60). The default flag travels with the device and plays no part in
    // that order.
    manager->change_state([&](DeviceStateManager& state) {
        state.update_available_devices(prioritize_devices(manager->priority_engine(), kDevices));
    });
    EXPECT_EQ(
        call("get_available_microphones"),
        Json::array(
            {{{"id", "{usb}"}, {"is_default", false}, {"name", "Blue Yeti"}},
             {{"id", "{builtin}"}, {"is_default", true}, {"name", "Microphone Array (Realtek)"}}}));
}

// A status query is only a lookup: a saved choice that is not listed now, even when the list is
// the stand-in one, stays saved and nothing is announced.
TEST_F(MicrophoneCommandsTest, SelectionStatusNeverClearsTheSavedChoice) {
    write_text(settings_path(), kSettingsWithChoice);
    // The arrangements run in order on one fixture and build on each other: the last one fails the
    // listing while the endpoint list is still empty from the second.
    for (const auto& arrange : std::vector<std::function<void()>>{
             [&] {
                 endpoints->set_endpoints({{"{other}", "Other", {}, {}, {}}});
             },
             [&] { endpoints->set_endpoints({}); },          // the enumeration's own fallback pair
             [&] { endpoints->fail_listing("E_FAIL"); }}) {  // the three stand-ins
        arrange();
        app.clear_journal();
        const auto answer = call("get_current_device_selection_status");
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["current_device"], nullptr);
        // Comparing the raw text catches a rewrite of the file as well as a cleared choice.
        EXPECT_EQ(read_text(settings_path()), kSettingsWithChoice);
        EXPECT_TRUE(device_changes().empty());
    }
}

TEST_F(MicrophoneCommandsTest, QueriesWithTheManagerChangeNothing) {
    const auto manager = make_manager(kDevices);
    // The override must be set while {usb} is still listed, since an id that is not listed is
    // refused. Removing the device afterwards produces the mismatch the queries have to leave
    // alone.
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    // The override's device leaves the list: the queries report it and keep the choice.
    manager->change_state([&](DeviceStateManager& state) {
        state.update_available_devices(
            prioritize_devices(manager->priority_engine(), {kDevices[0]}));
    });
    const auto before = manager->read_device_state_info();
    const auto settings = read_text(settings_path());
    const auto device_settings = read_text(device_settings_path());
    app.clear_journal();
    // Moving the clock makes a hidden write visible: a query that touched the state would stamp it
    // five seconds later, whereas on a standing clock both stamps would be equal.
    clock.advance(std::chrono::seconds(5));

    for (const auto* query :
         {"is_smart_auto_selection_active", "get_device_state_info", "start_wmi_device_monitoring",
          "get_device_change_events", "get_available_microphones", "get_enhanced_device_status",
          "get_current_device_selection_status"}) {
        ASSERT_TRUE(call(query)) << query;
    }

    const auto after = manager->read_device_state_info();
    EXPECT_EQ(after.user_override, "{usb}");
    EXPECT_EQ(after.last_updated, before.last_updated);
    EXPECT_EQ(after.current_device_id, before.current_device_id);
    EXPECT_EQ(read_text(settings_path()), settings);
    EXPECT_EQ(read_text(device_settings_path()), device_settings);
    EXPECT_TRUE(app.journal().empty());
    // Even start_wmi_device_monitoring opens no endpoint session; it merely reports on the
    // manager.
    EXPECT_EQ(endpoints->initializations(), 0);
}

TEST_F(MicrophoneCommandsTest, ReportsWithTheManager) {
    const auto manager = make_manager(kDevices);
    // An id that is not in the list is refused with a message, and the refusal does not stop the
    // valid choice that follows.
    ASSERT_TRUE(manager->set_user_override("{gone}").error().size());
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    // Taken before the clock moves, so the two times in the answer can be told apart: with a stamp
    // of 1700000000, last_updated stays 1700000000 and timestamp becomes 1700000007.
    const auto stamp = whole_seconds_since_epoch(clock.wall_now());
    clock.advance(std::chrono::seconds(7));

    EXPECT_EQ(call("is_smart_auto_selection_active"), Json(false));
    EXPECT_TRUE(log.has(info, "🎤 [SmartAudioManager] Auto selection active: false"));
    EXPECT_EQ(call("start_wmi_device_monitoring"),
              Json("WMI device monitoring is active through SmartAudioManager"));

    const Json usb = {{"device_type", "UsbProfessionalMic"},
                      {"id", "{usb}"},
                      {"is_default", false},
                      {"name", "Blue Yeti"},
                      {"priority", 95}};
    const Json builtin = {{"device_type", "BuiltinArray"},
                          {"id", "{builtin}"},
                          {"is_default", true},
                          {"name", "Microphone Array (Realtek)"},
                          {"priority", 60}};
    const auto events = call("get_device_change_events");
    ASSERT_TRUE(events);
    // Searching backwards from position 0 is a starts-with test. It pins the order of the keys in
    // the text that is sent out.
    EXPECT_EQ(json::compact(*events).rfind("{\"available_devices\":[{\"device_type\":", 0), 0u);
    EXPECT_EQ(*events, (Json{{"available_devices", Json::array({usb, builtin})},
                             {"current_device", usb},
                             {"event_capabilities",
                              {{"automatic_fallback", true},
                               {"priority_based_selection", true},
                               {"real_time_notifications", true},
                               {"wmi_monitoring", true}}},
                             {"last_updated", stamp},
                             {"selection_mode", "manual"},
                             {"timestamp", stamp + 7},
                             {"user_override", "{usb}"}}));

    const auto enhanced = call("get_enhanced_device_status");
    ASSERT_TRUE(enhanced);
    EXPECT_EQ((*enhanced)["state_consistency"],
              (Json{{"is_valid", true}, {"issues", Json::array()}}));
    EXPECT_EQ((*enhanced)["selection_mode"], "manual");
    EXPECT_EQ((*enhanced)["capabilities"]["real_time_events"], true);

    const auto selection = call("get_current_device_selection_status");
    ASSERT_TRUE(selection);
    EXPECT_EQ((*selection)["user_override_device"], usb);
    EXPECT_EQ((*selection)["selection_type"], "manual");

    const auto state = call("get_device_state_info");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["available_device_count"], 2);
    EXPECT_EQ((*state)["current_device_name"], "Blue Yeti");
    EXPECT_EQ((*state)["last_updated"]["secs_since_epoch"], stamp);
    EXPECT_TRUE(
        log.has(info, "🎤 [SmartAudioManager] Device state info retrieved: 2 available devices"));
}

TEST_F(MicrophoneCommandsTest, ClearingAnswersTheBareInnerErrorAndKeepsTheClearedState) {
    const auto manager = make_manager(kDevices);
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    // A non-empty directory takes the place of the settings file, so reading it as a file fails
    // and a plain remove or a rename over it would not get past it either.
    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path() / "kept");

    const auto answer = call("clear_smart_user_override");

    ASSERT_FALSE(answer);
    // Only the beginning is compared, because the rest of the message depends on the path and the
    // operating system.
    EXPECT_EQ(answer.error().rfind("Failed to read settings file: ", 0), 0u) << answer.error();
    // The override is dropped in memory even though the file could not be updated, and the error
    // does not bring it back.
    EXPECT_TRUE(manager->is_auto_selection_active());
    EXPECT_TRUE(
        log.has(err, "🎤 [SmartAudioManager] ❌ Failed to clear user override: " + answer.error()));

    std::filesystem::remove_all(settings_path());
    // With the obstacle gone the same command succeeds, although no override is left in memory:
    // clearing twice is not an error.
    EXPECT_EQ(call("clear_smart_user_override"),
              Json("User override cleared, resumed automatic selection"));
}

}  // namespace
}  // namespace velmora::audio
