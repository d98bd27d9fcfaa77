// The commands that read and steer the microphone manager, choose a microphone by id and
// announce the device state: their answers, the events they send with exact payloads, and their
// error texts.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "audio/device_status_reports.h"
#include "audio/microphone_commands.h"
#include "microphone_fixture.h"
#include "support/command_call.h"

namespace velmora::audio {
namespace {

using json::Json;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::kDevices;
using testing::read_text;

// The device summaries of kDevices once ranked (the USB microphone first).
const Json kUsb = {{"device_type", "UsbProfessionalMic"},
                   {"id", "{usb}"},
                   {"is_default", false},
                   {"name", "Blue Yeti"},
                   {"priority", 95}};
const Json kBuiltin = {{"device_type", "BuiltinArray"},
                       {"id", "{builtin}"},
                       {"is_default", true},
                       {"name", "Microphone Array (Realtek)"},
                       {"priority", 60}};

// The same two devices as the manager holds them. kUsb and kBuiltin are their JSON form, so a
// changed name, priority or default flag has to be changed in both places.
const PrioritizedMicrophoneDevice kUsbDevice{"{usb}", "Blue Yeti", false,
                                             DeviceType::UsbProfessionalMic, 95};
const PrioritizedMicrophoneDevice kBuiltinDevice{"{builtin}", "Microphone Array (Realtek)", true,
                                                 DeviceType::BuiltinArray, 60};

// The `timestamp` expected in payloads while the fixture's clock stands where it started, in whole
// seconds. A test that advances the clock adds to it: after three seconds the triggered refresh
// expects kNow + 3.
constexpr std::uint64_t kNow = 1'700'000'000;

// The summary inside set_microphone_selection's own payload: no category.
Json selection_summary(const Json& device) {
    // Works on a copy, because the device constants are shared by the tests. Of the five keys, id,
    // is_default, name and priority stay.
    Json summary = device;
    summary.erase("device_type");
    return summary;
}

// Calls the microphone commands by name through a registry, so the shell's argument check is
// exercised along with the command bodies. The helpers that build a state end in mark(), and
// sent() and sent_names() report only what came after it; a test therefore arranges, calls and
// then compares. The log is emptied by the mark as well, so a message must be looked for before
// the next mark or arrange().
class ManagerCommandsTest : public testing::MicrophoneFixture {
  protected:
    ManagerCommandsTest() {
        // The constructor body runs once the members declared further down exist, so the registry
        // can be filled here. The commands get the clock by address, which is why advancing it
        // later shows in their timestamps.
        register_microphone_commands(registry, {endpoints, &clock});
        // Same ids and names as in kDevices, so a refresh finds what arrange() had listed. The
        // built-in array comes first here although the USB microphone ranks first, so an answer in
        // ranked order cannot simply be the order of the endpoints.
        endpoints->set_endpoints({{"{builtin}", "Microphone Array (Realtek)", {}, {}, {}},
                                  {"{usb}", "Blue Yeti", {}, {}, {}}});
        endpoints->set_default_id("{builtin}");
    }

    shell::CommandResult call(const std::string& name, const Json& args = Json::object()) {
        return test_support::call_command(registry, app, name, json::compact(args), "settings");
    }

    // Puts the one manager into a state directly (no event, no file): `devices` ranked and
    // listed, `current` current, `override_id` as the user's choice.
    void arrange(const std::vector<MicrophoneDevice>& devices,
                 std::optional<PrioritizedMicrophoneDevice> current,
                 std::optional<std::string> override_id = {}) {
        // Also takes away the folder that block_settings_file() leaves behind. A loop that blocks
        // the file in one round could not store an override in the next one without this.
        std::filesystem::remove_all(data_dir());
        // Bypasses the manager's own set_user_override(), which refuses ids it does not list. That
        // makes contradictory states possible, such as an override on "{gone}" or a current device
        // with an empty list.
        manager->change_state([&](DeviceStateManager& state) {
            state.update_available_devices(prioritize_devices(manager->priority_engine(), devices));
            // `current` is moved out, which is right only as long as the lambda runs once for each
            // arrange().
            state.update_current_device(std::move(current));
            if (override_id) {
                state.set_user_override(*override_id);
            } else {
                // The same manager serves all cases of a test, so an override left by the case
                // before has to be cleared explicitly.
                state.clear_user_override();
            }
        });
        mark();
    }

    // As after start-up without a stored choice: both devices, the USB one current.
    void started() { arrange(kDevices, kUsbDevice); }

    // Then the user chose the built-in array (both files written); what that sent is forgotten.
    void overridden() {
        started();
        // Goes through the manager rather than through arrange() so that the choice is really
        // stored. started() has made the USB microphone current, so this is a true change of
        // device, and the mark that follows hides the event it sends.
        EXPECT_TRUE(manager->set_user_override("{builtin}"));
        mark();
    }

    // Events sent since the last mark.
    void mark() {
        // The list of sent events is kept and only its length remembered, while the journal and
        // the log are emptied. With five events so far, sent() starts reading at index 5.
        marked = app.emitted().size();
        app.clear_journal();
        log.clear();
    }
    std::vector<Json> sent(const std::string& event) const {
        std::vector<Json> payloads;
        const auto all = app.emitted();
        for (std::size_t i = marked; i < all.size(); ++i) {
            if (all[i].event == event) {
                payloads.push_back(all[i].payload);
            }
        }
        return payloads;
    }
    // Lists the events of different names in the order they went out, which sent() cannot show
    // because it filters by one name.
    std::vector<std::string> sent_names() const {
        std::vector<std::string> names;
        const auto all = app.emitted();
        for (std::size_t i = marked; i < all.size(); ++i) {
            names.push_back(all[i].event);
        }
        return names;
    }

    // Makes exactly this emit fail, as a window that is gone would.
    void fail_emit(const std::string& event, const Json& payload) {
        // The payload is part of the key, so another event of the same name still goes out. It has
        // to match the text the command sends exactly, key order included; otherwise nothing fails
        // and the test checks the wrong path. The failure stays armed until clear_failures().
        app.fail("emit " + event + " " + json::compact(payload), "window gone");
    }

    // The settings.json writer fails from now on: a folder stands in the file's place.
    void block_settings_file() {
        // The file has to go first, because folders cannot be created at or below a path that a
        // regular file occupies. Removing a file that does not exist is no error, so this also
        // works before anything was stored.
        std::filesystem::remove(settings_path());
        // The inner folder keeps the outer one from being empty, so a plain remove cannot take it
        // away. Only a recursive delete, as in arrange(), frees the path again.
        std::filesystem::create_directories(settings_path() / "kept");
    }

    shell::CommandRegistry registry;
    std::shared_ptr<SmartAudioManager> manager = make_manager({});
    // Index in app.emitted() of the first event that counts; 0 takes in all of them until the
    // first mark.
    std::size_t marked = 0;
};

// ---- Reading and steering the manager ----

TEST_F(ManagerCommandsTest, SmartReadCommandsAnswerTheManagerStateAsItIs) {
    struct Read {
        std::string command;
        Json answer;
        spdlog::level::level_enum level;
        std::string outcome_line;
    };
    struct State {
        std::string name;
        // Kept as a function and run when the case's turn comes. There is only one manager, so
        // arranging the states while the table is built would leave just the last of them.
        std::function<void()> arrange;
        std::vector<Read> reads;
    };
    const std::string prefix = "🎤 [SmartAudioManager] ";
    // An empty list counts as not initialized and yet as consistent. In the last state the
    // override is still stored but its device is not listed: the override command answers null,
    // the current device is still answered from the record, and the consistency check is the one
    // that names both problems.
    const std::vector<State> states = {
        {"empty list, before start-up",
         [&] { arrange({}, {}); },
         {{"is_smart_audio_system_initialized", false, warn,
           "⚠️ Smart audio system available but no devices found"},
          {"get_current_smart_device", nullptr, info, "Current device: None"},
          {"get_smart_available_devices", Json::array(), info, "Found 0 available devices"},
          {"get_smart_user_override_status", nullptr, info, "No user override active"},
          {"validate_device_state_consistency", Json::array(), info,
           "✅ Device state is consistent"}}},
        {"override on a listed device",
         [&] { arrange(kDevices, kBuiltinDevice, "{builtin}"); },
         {{"is_smart_audio_system_initialized", true, info,
           "✅ Smart audio system initialized with 2 devices"},
          {"get_current_smart_device", kBuiltin, info,
           "Current device: Some(\"Microphone Array (Realtek)\")"},
          {"get_smart_available_devices", Json::array({kUsb, kBuiltin}), info,
           "Found 2 available devices"},
          {"get_smart_user_override_status", kBuiltin, info,
           "User override active for device: Microphone Array (Realtek)"},
          {"validate_device_state_consistency", Json::array(), info,
           "✅ Device state is consistent"}}},
        {"override whose device has left",
         [&] { arrange({kDevices[1]}, kBuiltinDevice, "{builtin}"); },
         {{"is_smart_audio_system_initialized", true, info,
           "✅ Smart audio system initialized with 1 devices"},
          {"get_current_smart_device", kBuiltin, info,
           "Current device: Some(\"Microphone Array (Realtek)\")"},
          {"get_smart_user_override_status", nullptr, info, "No user override active"},
          {"validate_device_state_consistency",
           Json::array({"User override device '{builtin}' is not available",
                        "Current device '{builtin}' is not in available devices"}),
           warn, "⚠️ Found 2 state consistency issues"}}},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.arrange();
        // The reads of one state run in a row without arranging it again, so a read that changed
        // the manager would spoil the answers after it.
        for (const auto& read : state.reads) {
            SCOPED_TRACE(read.command);
            EXPECT_EQ(call(read.command), read.answer);
            EXPECT_TRUE(log.has(read.level, prefix + read.outcome_line));
        }
        // Reads change nothing and announce nothing.
        EXPECT_TRUE(sent_names().empty());
    }
}

// Takes one choice through three refusals, by the manager, by the shell's argument check and by
// the sending of the event, and then lets it succeed. The refused attempts must leave the USB
// microphone current and no override, since the next step starts from there.
TEST_F(ManagerCommandsTest, SettingTheSmartOverride) {
    started();

    // An id the manager does not list: the manager's text unchanged, nothing changes.
    const auto refused = call("set_smart_user_override", {{"deviceId", "{gone}"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Device with ID '{gone}' is not available or not found");
    EXPECT_TRUE(log.has(err,
                        "🎤 [SmartAudioManager] ❌ Failed to set user override: Device with ID "
                        "'{gone}' is not available or not found"));
    EXPECT_EQ(manager->get_user_override(), std::nullopt);
    EXPECT_EQ(manager->get_current_device()->id, "{usb}");
    EXPECT_TRUE(sent_names().empty());
    // arrange() deleted the data folder, so a file here could only come from the refused choice.
    EXPECT_FALSE(std::filesystem::exists(device_settings_path()));

    // Arguments the shell refuses never reach the body.
    for (const auto& args : {Json::object(), Json{{"deviceId", 7}}, Json{{"deviceId", nullptr}}}) {
        // A missing id, a number and null are all refused. The log is emptied for each, so that
        // the absence of the body's message speaks for this call alone and not for the one before.
        log.clear();
        EXPECT_FALSE(call("set_smart_user_override", args)) << args;
        EXPECT_FALSE(log.contains("Setting user override to device")) << args;
    }

    // The shell refuses the event: the emit's text comes back unchanged and the choice is undone.
    app.fail("emit", "window gone");
    // This event belongs to the manager's own choice, so its refusal fails the command and the
    // choice is taken back. set_microphone_selection also sends a second event of its own, and a
    // refusal of that one is only logged.
    const auto unsent = call("set_smart_user_override", {{"deviceId", "{builtin}"}});
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error(), "Failed to emit device-change event: window gone");
    EXPECT_EQ(manager->get_user_override(), std::nullopt);
    EXPECT_EQ(manager->get_current_device()->id, "{usb}");
    // Armed failures outlast the call they hit; the successful attempt below would be refused as
    // well without this.
    app.clear_failures();

    mark();
    EXPECT_EQ(call("set_smart_user_override", {{"deviceId", "{builtin}"}}),
              Json("User override set to device: {builtin}"));
    EXPECT_TRUE(log.has(info, "🎤 [SmartAudioManager] Setting user override to device: {builtin}"));
    EXPECT_TRUE(log.has(info, "🎤 [SmartAudioManager] ✅ User override set successfully"));
    // The manager announces the bare device summary, category included, with no type or message
    // around it.
    EXPECT_EQ(sent("device-change"), std::vector<Json>{kBuiltin});
    EXPECT_EQ(manager->get_user_override(), "{builtin}");
    EXPECT_FALSE(manager->is_auto_selection_active());
    EXPECT_EQ(Json::parse(read_text(device_settings_path()))["selected_microphone"], "{builtin}");
    EXPECT_EQ(Json::parse(read_text(settings_path()))["selected_microphone"], "{builtin}");
}

TEST_F(ManagerCommandsTest, RefreshAndValidateAnswersItsFixedTextOrTheBareError) {
    // The current device has left: the check finds it and only logs it.
    started();
    // Only the endpoints change here. The manager goes on listing both devices until the command
    // makes it enumerate again.
    endpoints->set_endpoints({{"{builtin}", "Microphone Array (Realtek)", {}, {}, {}}});
    mark();
    EXPECT_EQ(call("refresh_and_validate_device_state"),
              Json("Device state refreshed and validated successfully"));
    EXPECT_TRUE(
        log.has(warn,
                "🎤 [SmartAudioManager] ⚠️ State consistency issues found: [\"Current "
                "device '{usb}' is not in available devices\"]"));
    EXPECT_EQ(manager->get_available_devices().size(), 1u);
    // The file holds the user's choice, not the device in use: the USB microphone is still
    // current, but nobody chose it, so null is stored.
    EXPECT_EQ(Json::parse(read_text(device_settings_path()))["selected_microphone"], nullptr);

    // A stale override whose clearing cannot be written.
    ASSERT_TRUE(manager->set_user_override("{builtin}"));
    endpoints->set_endpoints({{"{usb}", "Blue Yeti", {}, {}, {}}});
    // Has to come after the override was set, because setting it writes the same file and would
    // fail as well. With only the USB microphone left at the endpoints, the refresh must clear the
    // override, and that is the write that fails.
    block_settings_file();
    mark();
    const auto failed = call("refresh_and_validate_device_state");
    ASSERT_FALSE(failed);
    // rfind() with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The rest of the message is left open and shown if the check fails.
    EXPECT_EQ(failed.error().rfind("Failed to read settings file: ", 0), 0u) << failed.error();
    EXPECT_TRUE(log.has(
        err,
        "🎤 [SmartAudioManager] ❌ Failed to refresh and validate device state: " + failed.error()));
}

// ---- Choosing a microphone by id ----

TEST_F(ManagerCommandsTest, MicrophoneSelectionChoosesManuallyOrResumesAutomaticSelection) {
    const Json automatic = {{"current_device", selection_summary(kUsb)},
                            {"message", "Resumed automatic device selection"},
                            {"type", "automatic_selection_resumed"}};
    // Each case begins with the override on the built-in array. No override afterwards therefore
    // proves that it was cleared, and "{builtin}" proves that a refused id left the earlier choice
    // alone.
    struct Case {
        std::string device_id;
        std::optional<std::string> answer;  // none: the command fails with `error`
        std::string error;
        std::vector<Json> manager_changes;  // the manager's own "device-change", in order
        std::optional<Json> payload;        // the command's "device-change"
        std::optional<std::string> override_after;
    };
    const std::string unlisted = "Failed to set device selection: Device with ID '";
    const std::vector<Case> cases = {
        {"auto", "Automatic selection resumed - selected: Blue Yeti", "", {kUsb}, automatic, {}},
        {"", "Automatic selection resumed - selected: Blue Yeti", "", {kUsb}, automatic, {}},
        // Blanks of several kinds: tab, no-break space, ideographic space.
        {" \t\u00a0\u3000",
         "Automatic selection resumed - selected: Blue Yeti",
         "",
         {kUsb},
         automatic,
         {}},
        {"{usb}",
         "Device selection set to: Blue Yeti ({usb})",
         "",
         {kUsb},
         Json{{"current_device", selection_summary(kUsb)},
              {"message", "Manual device selection applied"},
              {"type", "manual_selection"}},
         "{usb}"},
        // Only the exact word asks for automatic selection; other ids are looked up as sent.
        {"Auto", {}, unlisted + "Auto' is not available or not found", {}, {}, "{builtin}"},
        {" auto", {}, unlisted + " auto' is not available or not found", {}, {}, "{builtin}"},
        {"default", {}, unlisted + "default' is not available or not found", {}, {}, "{builtin}"},
        {"{usb} ", {}, unlisted + "{usb} ' is not available or not found", {}, {}, "{builtin}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("deviceId \"" + c.device_id + "\"");
        // Sets the override anew for each case and ends in a mark, so the events counted below
        // come from this one call.
        overridden();

        const auto answer = call("set_microphone_selection", {{"deviceId", c.device_id}});

        if (c.answer) {
            EXPECT_EQ(answer, Json(*c.answer));
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
        }
        // Both senders use the name "device-change" with different shapes: first the manager's
        // bare summary, then the command's object with type and message. For "auto" the list is
        // kUsb followed by `automatic`; for "Auto" it stays empty.
        auto changes = c.manager_changes;
        if (c.payload) {
            changes.push_back(*c.payload);
        }
        EXPECT_EQ(sent("device-change"), changes);
        EXPECT_EQ(manager->get_user_override(), c.override_after);
        // Compares the stored choice with the one in memory, so a change that reached only one of
        // them is noticed.
        const auto stored = Json::parse(read_text(settings_path()))["selected_microphone"];
        EXPECT_EQ(stored, c.override_after ? Json(*c.override_after) : Json(nullptr));
        // The right side works out when the warning is due: automatic selection was resumed, but
        // not by the word "auto". "" has an answer and leaves no override, so true; "{usb}" leaves
        // an override, "Auto" has no answer and "auto" is the word itself, so false for these.
        EXPECT_EQ(log.has(warn,
                          "🎤 [API] Empty device ID provided, treating as automatic "
                          "selection"),
                  c.device_id != "auto" && c.answer && !c.override_after);
    }
    // Payload keys arrive in byte order, the summary's too.
    EXPECT_EQ(json::compact(automatic),
              R"({"current_device":{"id":"{usb}","is_default":false,"name":"Blue Yeti",)"
              R"("priority":95},"message":"Resumed automatic device selection",)"
              R"("type":"automatic_selection_resumed"})");
}

TEST_F(ManagerCommandsTest, MicrophoneSelectionWithoutACurrentDeviceOrWithFailures) {
    // Empty list, nothing current: no event, the plain answer.
    arrange({}, {});
    // With nothing current after clearing there is no device to name, so the answer is a different
    // text and the command leaves out its event.
    EXPECT_EQ(call("set_microphone_selection", {{"deviceId", "auto"}}),
              Json("Automatic device selection resumed"));
    EXPECT_TRUE(sent_names().empty());

    // Empty list, a device still current from before: clearing keeps it, and it is announced.
    arrange({}, kUsbDevice);
    EXPECT_EQ(call("set_microphone_selection", {{"deviceId", "auto"}}),
              Json("Automatic selection resumed - selected: Blue Yeti"));
    const Json announced = {{"current_device", selection_summary(kUsb)},
                            {"message", "Resumed automatic device selection"},
                            {"type", "automatic_selection_resumed"}};
    // The manager sends nothing of its own in this state, unlike in the table of cases above, so
    // the single event is the command's.
    EXPECT_EQ(sent("device-change"), std::vector<Json>{announced});

    // The command's own event is refused: logged, and the choice still answered.
    overridden();
    const Json manual = {{"current_device", selection_summary(kUsb)},
                         {"message", "Manual device selection applied"},
                         {"type", "manual_selection"}};
    // Fails the command's event alone. The manager's own "device-change" carries the bare summary
    // and still goes out, which matters because a refusal there would undo the choice and fail the
    // command.
    fail_emit("device-change", manual);
    EXPECT_EQ(call("set_microphone_selection", {{"deviceId", "{usb}"}}),
              Json("Device selection set to: Blue Yeti ({usb})"));
    EXPECT_TRUE(log.has(err, "🎤 [API] Failed to emit device change event: window gone"));
    EXPECT_EQ(manager->get_user_override(), "{usb}");
    app.clear_failures();

    // Clearing cannot be written: the command fails and sends nothing of its own.
    block_settings_file();
    mark();
    const auto failed = call("set_microphone_selection", {{"deviceId", "auto"}});
    ASSERT_FALSE(failed);
    // Two prefixes are expected in a row, the command's and then the manager's. The log line below
    // repeats the whole text behind its own mark.
    EXPECT_EQ(failed.error().rfind(
                  "Failed to resume automatic selection: Failed to read settings file: ", 0),
              0u)
        << failed.error();
    EXPECT_TRUE(log.has(err, "🎤 [API] ❌ " + failed.error()));
    // No event from the manager either: a clearing that could not be stored is not announced.
    EXPECT_TRUE(sent_names().empty());

    // The shell refuses a missing or non-text id before the body runs.
    for (const auto& args : {Json::object(), Json{{"deviceId", 3}}}) {
        log.clear();
        EXPECT_FALSE(call("set_microphone_selection", args)) << args;
        EXPECT_FALSE(log.contains("Setting microphone selection")) << args;
    }
}

TEST_F(ManagerCommandsTest, CurrentMicrophoneSelection) {
    // This command answers with three keys; category and priority, which the smart commands
    // include, are absent.
    const Json usb = {{"id", "{usb}"}, {"is_default", false}, {"name", "Blue Yeti"}};
    const Json builtin = {
        {"id", "{builtin}"}, {"is_default", true}, {"name", "Microphone Array (Realtek)"}};
    // Replaces the list but leaves the current device and the override as they were, as if a
    // device had left and the manager had not reacted yet. The endpoints are not touched and no
    // refresh runs.
    const auto only_builtin = [&] {
        manager->change_state([&](DeviceStateManager& state) {
            state.update_available_devices(
                prioritize_devices(manager->priority_engine(), {kDevices[0]}));
        });
        mark();
    };

    arrange(kDevices, {});
    EXPECT_EQ(call("get_current_microphone_selection"), Json(nullptr));
    EXPECT_TRUE(log.has(info, "🎤 [API] No current device selected in SmartAudioManager"));

    started();
    EXPECT_EQ(call("get_current_microphone_selection"), usb);

    // Gone without an override: the clean-up has nothing to clear, the same device is answered.
    only_builtin();
    // The answer comes from the record of the current device, even though the list no longer
    // contains it.
    EXPECT_EQ(call("get_current_microphone_selection"), usb);
    EXPECT_TRUE(log.has(warn, "🎤 [API] Current device is no longer available, triggering cleanup"));
    EXPECT_TRUE(sent_names().empty());

    // Gone with the override on it: cleared, and the first listed device answers.
    started();
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    only_builtin();
    EXPECT_EQ(call("get_current_microphone_selection"), builtin);
    EXPECT_EQ(manager->get_user_override(), std::nullopt);
    // A command that only asks can thus change the state: the clean-up clears the override, falls
    // back to the first listed device and announces it.
    EXPECT_EQ(sent("device-change"), std::vector<Json>{kBuiltin});

    // The clean-up cannot be written: logged, and the command still answers.
    started();
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    only_builtin();
    // Blocked after the override was stored, so that the write that fails is the one made by the
    // clean-up.
    block_settings_file();
    EXPECT_EQ(call("get_current_microphone_selection"), usb);
    EXPECT_TRUE(
        log.contains("🎤 [API] Failed to cleanup invalid device selection: Failed to "
                     "read settings file: "));
}

TEST_F(ManagerCommandsTest, AvailableMicrophonesWithAnEmptyManagerListAskTheEndpoints) {
    // No arrange() comes before this, so the manager's list is still empty, and that is what sends
    // the command to the endpoints. With these emptied too, the fallback pair is all that is left
    // to answer.
    endpoints->set_endpoints({});
    // No endpoint at all: the enumeration's own pair, not the built-in three.
    EXPECT_EQ(call("get_available_microphones"),
              Json::array({{{"id", "fallback_default"},
                            {"is_default", true},
                            {"name", "Default Microphone (Fallback)"}},
                           {{"id", "fallback_system"},
                            {"is_default", false},
                            {"name", "System Microphone (Fallback)"}}}));
    EXPECT_TRUE(
        log.has(info, "🎤 [API] ✅ Successfully found 2 real microphones via direct enumeration"));
    EXPECT_TRUE(
        log.has(info,
                "🎤 [API] Device 0: Default Microphone (Fallback) (ID: fallback_default, default: "
                "true)"));
}

// ---- Refreshing and announcing ----

TEST_F(ManagerCommandsTest, ChangeNotificationReportsTheStateWithoutRefreshing) {
    // `change` is the full state sent as "device-change", and `notification` is the short form
    // that follows it. In the full state the current device is an object, while the override is
    // just an id.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        Json change;
        Json notification;
    };
    const std::vector<Case> cases = {
        {"override on the array",
         [&] { overridden(); },
         {{"auto_selection_active", false},
          {"available_devices", Json::array({kUsb, kBuiltin})},
          {"current_device", kBuiltin},
          {"source", "manual_smart_trigger"},
          {"timestamp", kNow},
          {"type", "smart_device_notification"},
          {"user_override", "{builtin}"}},
         {{"current_device_name", "Microphone Array (Realtek)"},
          {"device_count", 2},
          {"message", "Smart device status manually refreshed"},
          {"timestamp", kNow},
          {"type", "manual_refresh"}}},
        {"empty list",
         [&] { arrange({}, {}); },
         {{"auto_selection_active", true},
          {"available_devices", Json::array()},
          {"current_device", nullptr},
          {"source", "manual_smart_trigger"},
          {"timestamp", kNow},
          {"type", "smart_device_notification"},
          {"user_override", nullptr}},
         {{"current_device_name", nullptr},
          {"device_count", 0},
          {"message", "Smart device status manually refreshed"},
          {"timestamp", kNow},
          {"type", "manual_refresh"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(call("emit_device_change_notification"),
                  Json("Smart device change notification emitted successfully"));
        EXPECT_EQ(sent_names(),
                  (std::vector<std::string>{"device-change", "smart-device-notification"}));
        EXPECT_EQ(sent("device-change"), std::vector<Json>{c.change});
        EXPECT_EQ(sent("smart-device-notification"), std::vector<Json>{c.notification});
        // The endpoints were never enumerated: the command reports what the manager already holds.
        // The count is not reset between cases, so it covers the calls of earlier cases too.
        EXPECT_EQ(endpoints->listings(), 0);

        // The follow-up refused: only logged.
        fail_emit("smart-device-notification", c.notification);
        EXPECT_EQ(call("emit_device_change_notification"),
                  Json("Smart device change notification emitted successfully"));
        EXPECT_TRUE(log.has(
            warn, "🎤 [API] ⚠️ Failed to emit smart-device-notification event: window gone"));

        // The change refused: the command fails and the follow-up is not even tried.
        fail_emit("device-change", c.change);
        // Empties the journal, which the two successful calls before have filled with lines about
        // the follow-up event.
        mark();
        const auto failed = call("emit_device_change_notification");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Failed to emit smart device change notification: window gone");
        EXPECT_TRUE(
            log.has(err, "🎤 [API] ❌ Failed to emit smart device-change event: window gone"));
        // The follow-up is still set to fail from the step before, so its absence among the sent
        // events would prove nothing. The journal is searched instead, since it would show an
        // attempt.
        for (const auto& line : app.journal()) {
            EXPECT_EQ(line.find("smart-device-notification"), std::string::npos) << line;
        }
        app.clear_failures();
    }
}

TEST_F(ManagerCommandsTest, ForcedRefreshSendsOneObjectTwiceThenTheSummary) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::vector<Json> manager_changes;  // sent by the refresh itself, before the command's
        Json forced;
        std::string answer;
    };
    // Device list and count are constant because the endpoints offer both microphones in each
    // case. Only the current device, the mode and the override vary, and the mode is "manual"
    // exactly where an override id is given.
    const auto forced = [](Json current, const char* mode, Json user_override) {
        return Json{{"available_devices", Json::array({kUsb, kBuiltin})},
                    {"current_device", std::move(current)},
                    {"device_count", 2},
                    {"selection_mode", mode},
                    {"source", "forced_refresh"},
                    {"timestamp", kNow},
                    {"type", "forced_refresh"},
                    {"user_override", std::move(user_override)}};
    };
    // In the case without a current device two microphones are listed and the refresh still picks
    // neither. It chooses a new device only where it has a stale override to clear.
    const std::vector<Case> cases = {
        {"automatic",
         [&] { started(); },
         {},
         forced(kUsb, "automatic", nullptr),
         "Device refresh completed - current device: Blue Yeti (2 total devices)"},
        {"override",
         [&] { overridden(); },
         {},
         forced(kBuiltin, "manual", "{builtin}"),
         "Device refresh completed - current device: Microphone Array (Realtek) (2 total "
         "devices)"},
        {"no current device",
         [&] { arrange(kDevices, {}); },
         {},
         forced(nullptr, "automatic", nullptr),
         "Device refresh completed - no current device (2 total devices)"},
        // An override on a device that is gone is cleared by the refresh, which announces the
        // device it falls back to before the command's own events.
        {"stale override",
         [&] { arrange(kDevices, kBuiltinDevice, "{gone}"); },
         {kUsb},
         forced(kUsb, "automatic", nullptr),
         "Device refresh completed - current device: Blue Yeti (2 total devices)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();

        EXPECT_EQ(call("force_device_refresh_and_notify"), Json(c.answer));

        // The expected summary is derived from the forced object: its current device's name, or
        // null where there is no device to take a name from.
        const Json done = {{"current_device_name", c.forced["current_device"].is_null()
                                                       ? Json(nullptr)
                                                       : c.forced["current_device"]["name"]},
                           {"device_count", 2},
                           {"message", "Device refresh completed successfully"},
                           {"timestamp", kNow},
                           {"type", "forced_refresh_complete"}};
        // Starts with one "device-change" for each event of the manager, then adds the command's
        // three. The stale override has one, so four names are expected with "device-change" twice
        // at the front; the other cases expect three.
        std::vector<std::string> names(c.manager_changes.size(), "device-change");
        names.insert(names.end(), {"device-change", "device-refresh", "smart-device-notification"});
        EXPECT_EQ(sent_names(), names);
        auto changes = c.manager_changes;
        changes.push_back(c.forced);
        EXPECT_EQ(sent("device-change"), changes);
        EXPECT_EQ(sent("device-refresh"), std::vector<Json>{c.forced});
        EXPECT_EQ(sent("smart-device-notification"), std::vector<Json>{done});
        // arrange() deleted the data folder, so in the cases that make no stored choice this file
        // can only come from the refresh.
        EXPECT_TRUE(std::filesystem::exists(device_settings_path()));
    }

    // The change refused: the refresh and the summary still go out, and it answers success.
    started();
    const auto automatic = forced(kUsb, "automatic", nullptr);
    fail_emit("device-change", automatic);
    mark();
    EXPECT_EQ(call("force_device_refresh_and_notify"),
              Json("Device refresh completed - current device: Blue Yeti (2 total devices)"));
    EXPECT_TRUE(log.has(err, "🎤 [API] Failed to emit device-change event: window gone"));
    // The refused event is missing from the sent ones and the other two keep their order. Here a
    // refused "device-change" stops nothing, whereas emit_device_change_notification ends with an
    // error at that point.
    EXPECT_EQ(sent_names(),
              (std::vector<std::string>{"device-refresh", "smart-device-notification"}));

    // Every emit refused: each logged, still success.
    app.fail("emit", "no windows");
    mark();
    EXPECT_TRUE(call("force_device_refresh_and_notify"));
    EXPECT_TRUE(log.has(err, "🎤 [API] Failed to emit device-refresh event: no windows"));
    EXPECT_TRUE(log.has(
        warn, "🎤 [API] ⚠️ Failed to emit smart-device-notification event: no windows"));
}

TEST_F(ManagerCommandsTest, TriggeredRefreshSendsOnlyTheStatusReport) {
    overridden();
    // The headset is added at the endpoints only, so the three devices in the report show that the
    // manager enumerated again. The built-in array stays, which keeps the override valid and the
    // manager silent.
    endpoints->set_endpoints({{"{builtin}", "Microphone Array (Realtek)", {}, {}, {}},
                              {"{usb}", "Blue Yeti", {}, {}, {}},
                              {"{headset}", "Headset Microphone (Jabra)", {}, {}, {}}});
    // Moves the time away from its start, so the report has to carry the time of the call and not
    // that of the registration.
    clock.advance(std::chrono::seconds(3));

    EXPECT_EQ(call("trigger_device_refresh"), Json("Device refresh completed successfully"));

    EXPECT_EQ(sent_names(), std::vector<std::string>{"device-refresh"});
    const auto payload = sent("device-refresh").at(0);
    // The status is compared with a fresh call of the function after the command is done, which
    // works because nothing changes the state in between.
    EXPECT_EQ(payload, (Json{{"status", enhanced_device_status(app)},
                             {"timestamp", kNow + 3},
                             {"type", "refresh_complete"}}));
    // Pins two values on their own, because the comparison above would accept whatever the status
    // function returns both times.
    EXPECT_EQ(payload["status"]["available_devices"].size(), 3u);
    EXPECT_EQ(payload["status"]["user_override"], "{builtin}");
    EXPECT_TRUE(log.has(info, "🎤 [API] ✅ Device state refreshed successfully"));

    // The event refused: logged, still success.
    app.fail("emit", "no windows");
    EXPECT_EQ(call("trigger_device_refresh"), Json("Device refresh completed successfully"));
    EXPECT_TRUE(log.has(err, "🎤 [API] Failed to emit device-refresh event: no windows"));
    app.clear_failures();
}

TEST_F(ManagerCommandsTest, FailedRefreshEndsBothRefreshCommandsBeforeAnyEvent) {
    for (const auto* command : {"trigger_device_refresh", "force_device_refresh_and_notify"}) {
        SCOPED_TRACE(command);
        // Runs for each command, since the first round leaves the settings path blocked; arranging
        // the state again removes the folder and stores the override anew.
        overridden();
        // The override's device leaves, and clearing the override cannot be written.
        endpoints->set_endpoints({{"{usb}", "Blue Yeti", {}, {}, {}}});
        block_settings_file();
        mark();

        const auto failed = call(command);

        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("Device refresh failed: Failed to read settings file: ", 0),
                  0u)
            << failed.error();
        // Cuts off the command's own prefix of 23 characters, so what remains is the manager's
        // text. The answer and the log put different words in front of that same text.
        const auto inner = failed.error().substr(std::string("Device refresh failed: ").size());
        EXPECT_TRUE(log.has(err, "🎤 [API] ❌ Failed to refresh device state: " + inner));
        EXPECT_TRUE(sent_names().empty());
        // Offers both microphones again, as the constructor did, so that the second command starts
        // from the same endpoints as the first.
        endpoints->set_endpoints({{"{builtin}", "Microphone Array (Realtek)", {}, {}, {}},
                                  {"{usb}", "Blue Yeti", {}, {}, {}}});
    }
}

TEST_F(ManagerCommandsTest, AClockBefore1970GivesTimestampZero) {
    // Stands at 90 seconds before the epoch. The timestamp is expected to stop at 0 there, neither
    // turning negative nor wrapping around.
    VirtualClock early(true, std::chrono::system_clock::time_point{} - std::chrono::seconds(90));
    // The fixture's registry is tied to the fixture's clock, so a second one is needed for the
    // early time. It is declared after the clock it uses and is therefore destroyed before it.
    shell::CommandRegistry early_registry;
    register_microphone_selection_commands(early_registry, early);
    started();
    for (const auto* command : {"trigger_device_refresh", "emit_device_change_notification",
                                "force_device_refresh_and_notify"}) {
        // call() is bound to the fixture's registry, so the helper beneath it is used directly,
        // with "{}" for no arguments.
        ASSERT_TRUE(test_support::call_command(early_registry, app, command, "{}", "settings"))
            << command;
    }
    const auto all = app.emitted();
    // One event from the triggered refresh, two from the notification and three from the forced
    // refresh make six. The manager adds none, because started() leaves no override that could be
    // stale. Checking the count first keeps the loop below from passing over an empty range.
    ASSERT_EQ(all.size() - marked, 6u);
    for (std::size_t i = marked; i < all.size(); ++i) {
        EXPECT_EQ(all[i].payload["timestamp"], 0) << all[i].event;
    }
}

}  // namespace
}  // namespace velmora::audio
