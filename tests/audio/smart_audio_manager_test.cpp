/*
 * Checks that a microphone choice stays consistent across the manager's in-memory state, the
 * device-change event sent to the app, and the two files settings.json and device_settings.json.
 * The fixture supplies endpoints, a clock the tests move, an app that journals what it receives
 * and a captured log, so a typical test builds a manager, acts on it and compares exact texts.
 * Setting a choice announces it before writing, while clearing writes first and announces the
 * automatic device afterwards. Later tests make a step fail, let a second writer change
 * settings.json, or hold a save back, then look at what the files end up with.
 */
#include "audio/smart_audio_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/settings_commands.h"
#include "audio/microphone_choice_files.h"
#include "audio/microphone_setting_hook.h"
#include "microphone_fixture.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::kDevices;
using testing::read_text;
using testing::write_text;

// Builds the exact text expected in device_settings.json, so key order, indentation and the lack
// of a final newline all count. The stamp is cut to whole seconds with the nanoseconds fixed at 0,
// which fits a saved time that falls on a whole second. The id is pasted in without JSON escaping,
// which suits ids like {usb} but not ones holding quotes or backslashes.
std::string device_settings_file(const std::optional<std::string>& id, bool automatic,
                                 SystemTime stamp) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stamp.time_since_epoch());
    return "{\n  \"selected_microphone\": " + (id ? "\"" + *id + "\"" : std::string("null")) +
           ",\n  \"auto_selection_enabled\": " + (automatic ? "true" : "false") +
           ",\n  \"last_updated\": {\n    \"secs_since_epoch\": " +
           std::to_string(seconds.count()) +
           ",\n    \"nanos_since_epoch\": 0\n  },\n  \"settings_version\": 1\n}";
}

// Exact text expected in settings.json. A missing id becomes a bare null while a present one is
// quoted, so the key is there in both cases.
std::string settings_file(bool summarization, const std::optional<std::string>& id) {
    return std::string("{\n  \"summarization_enabled\": ") + (summarization ? "true" : "false") +
           ",\n  \"selected_microphone\": " + (id ? "\"" + *id + "\"" : std::string("null")) +
           "\n}";
}

class SmartAudioManagerTest : public testing::MicrophoneFixture {};

TEST_F(SmartAudioManagerTest, FreshManagerHoldsTheFreshStateAndNothingElse) {
    // Constructed directly instead of through make_manager, because the subject is the state
    // before a handle is attached or an endpoint is initialised.
    SmartAudioManager manager(endpoints, clock);
    const auto info = manager.read_device_state_info();
    EXPECT_EQ(info.available_device_count, 0u);
    EXPECT_TRUE(info.auto_selection_active);
    EXPECT_EQ(info.last_updated, clock.wall_now());
    EXPECT_EQ(manager.get_app_handle(), nullptr);
    EXPECT_FALSE(manager.take_event_receiver());
    EXPECT_EQ(endpoints->initializations(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SmartAudioManagerTest, OverrideOfAnUnlistedDeviceChangesNothing) {
    const auto manager = make_manager(kDevices);
    const auto before = manager->read_device_state_info();
    app.clear_journal();

    // Differs from the listed {usb} only in letter case, so this also pins that ids are matched
    // exactly.
    const auto set = manager->set_user_override("{USB}");

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "Device with ID '{USB}' is not available or not found");
    EXPECT_EQ(manager->read_device_state_info().last_updated, before.last_updated);
    EXPECT_TRUE(manager->is_auto_selection_active());
    EXPECT_TRUE(app.journal().empty());
    // Neither building the manager nor the refused call may create the folder.
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(SmartAudioManagerTest, OverrideMakesTheDeviceCurrentAnnouncesItAndWritesBothFiles) {
    // A save that finds no settings file writes true for summarization, so starting from false
    // shows that the override changes its own key and carries the other one over.
    write_text(settings_path(), settings_file(false, std::nullopt));
    const auto manager = make_manager(kDevices);
    // Moves the clock away from the construction time, so the last_updated expected below has to
    // come from the moment of the change.
    clock.advance(3s);

    ASSERT_TRUE(manager->set_user_override("{usb}"));

    EXPECT_EQ(manager->get_user_override(), "{usb}");
    EXPECT_FALSE(manager->is_auto_selection_active());
    ASSERT_TRUE(manager->get_current_device());
    EXPECT_EQ(manager->get_current_device()->id, "{usb}");
    const auto changes = device_changes();
    // Storing the choice and making the device current must reach the app as one event, not two.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(json::compact(changes[0].payload),
              R"({"device_type":"UsbProfessionalMic","id":"{usb}","is_default":false,)"
              R"("name":"Blue Yeti","priority":95})");
    EXPECT_EQ(read_text(settings_path()), settings_file(false, "{usb}"));
    EXPECT_EQ(read_text(device_settings_path()),
              device_settings_file("{usb}", false, clock.wall_now()));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.tmp"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "device_settings.tmp"));
    EXPECT_TRUE(
        log.has(info, "🎤 [SmartAudioManager] ✅ Settings saved successfully: Some(\"{usb}\")"));
    EXPECT_TRUE(log.has(info, "🎤 [SmartAudioManager] ✅ User override set successfully"));
}

TEST_F(SmartAudioManagerTest, ClearingWritesBothFilesThenSelectsTheBestDevice) {
    const auto manager = make_manager(kDevices);
    // Starts from a device that automatic selection would not pick, so the switch to {usb} after
    // the clear is visible. Emptying the journal then drops this call's own event.
    ASSERT_TRUE(manager->set_user_override("{builtin}"));
    app.clear_journal();

    ASSERT_TRUE(manager->clear_user_override());

    EXPECT_TRUE(manager->is_auto_selection_active());
    EXPECT_EQ(manager->get_current_device()->id, "{usb}");
    EXPECT_EQ(read_text(settings_path()), settings_file(true, std::nullopt));
    EXPECT_EQ(read_text(device_settings_path()),
              device_settings_file(std::nullopt, true, clock.wall_now()));
    // Both files are written before the automatic device is announced.
    const auto journal = app.journal();
    ASSERT_FALSE(journal.empty());
    // With a start position of 0, rfind can match only at index 0, which makes this a prefix test
    // that leaves the rest of the payload open.
    EXPECT_EQ(journal.back().rfind("emit device-change {\"device_type\":\"UsbProfessionalMic\"", 0),
              0u);
    EXPECT_TRUE(log.has(info, "🎤 [SmartAudioManager] Selected automatic device: 'Blue Yeti'"));
}

TEST_F(SmartAudioManagerTest, ClearingWithNoDevicesKeepsTheCurrentDeviceQuietly) {
    const auto manager = make_manager({});
    const PrioritizedMicrophoneDevice kept{"{old}", "Old", false, DeviceType::Unknown, 30};
    // Planted straight into the state, because set_user_override would refuse a device that is in
    // no list.
    manager->change_state([&](DeviceStateManager& state) { state.update_current_device(kept); });

    ASSERT_TRUE(manager->clear_user_override());

    // Finding no candidate is not a failure: the clear still succeeds, and with the current device
    // unchanged there is nothing to announce.
    EXPECT_EQ(manager->get_current_device(), kept);
    EXPECT_TRUE(device_changes().empty());
}

TEST_F(SmartAudioManagerTest, WithoutAHandleNothingIsSentOrWritten) {
    // The false leaves the manager without an app handle. Choices must still succeed in memory
    // while the event and both files are skipped.
    const auto manager = make_manager(kDevices, false);
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    ASSERT_TRUE(manager->clear_user_override());
    EXPECT_TRUE(app.journal().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// The choice was not announced, so it is not made: memory agrees with the untouched files.
TEST_F(SmartAudioManagerTest, RefusedEventUndoesTheOverrideAndWritesNoFile) {
    const auto manager = make_manager(kDevices);
    // Gives the rollback a known current device to restore instead of an empty one.
    ASSERT_TRUE(manager->set_current_device(manager->get_available_devices().back()));
    const auto before = manager->get_current_device();
    // Set up after the calls above, so that the refusal meets the override and not the
    // preparation.
    app.fail("emit", "window gone");

    const auto set = manager->set_user_override("{usb}");

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "Failed to emit device-change event: window gone");
    // Override, automatic flag and current device have to roll back together; restoring just one
    // would leave the state contradicting itself.
    EXPECT_EQ(manager->get_user_override(), std::nullopt);
    EXPECT_TRUE(manager->is_auto_selection_active());
    EXPECT_EQ(manager->get_current_device(), before);
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    EXPECT_FALSE(std::filesystem::exists(device_settings_path()));
    EXPECT_TRUE(
        log.has(err, "🎤 [SmartAudioManager] ❌ Failed to emit device-change event: window gone"));
}

// A failing write leaves the previous file and no temporary file behind; each step has its text.
TEST_F(SmartAudioManagerTest, FailedWritesNameTheirStepAndLeaveNoTemporaryFile) {
    // Lists leftovers of the per-write temporary files. The iterator throws on a missing folder,
    // so call this only once a save has created it.
    const auto temporaries = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
            if (const auto name = entry.path().filename().string();
                name.find(".tmp-") != name.npos) {
                names.push_back(name);
            }
        }
        return names;
    };
    // The folder has to be absent here, so that the permissions checked below are the ones the
    // save itself gives it.
    ASSERT_FALSE(std::filesystem::exists(data_dir()));
    const auto manager = make_manager(kDevices);
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    // The mask drops the set-id and sticky bits; what remains must equal mode 0700, full access
    // for the owner and none for group or others.
    EXPECT_EQ(std::filesystem::status(data_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "the folder it creates holds the session too";
    const auto settings_before = read_text(settings_path());

    // The rename cannot replace a folder.
    std::filesystem::remove(device_settings_path());
    // The child keeps the folder non-empty, so it cannot be replaced or removed as an empty
    // directory either.
    std::filesystem::create_directories(device_settings_path() / "kept");
    // The clear writes settings.json before device_settings.json, so the blocked path lets the
    // first step finish and fails the second.
    auto cleared = manager->clear_user_override();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().rfind("Failed to move device settings file: ", 0), 0u)
        << cleared.error();
    EXPECT_TRUE(log.has(err, "🎤 [SmartAudioManager] ❌ " + cleared.error()));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_TRUE(manager->is_auto_selection_active());        // the in-memory change stays
    EXPECT_NE(read_text(settings_path()), settings_before);  // the step before stays done

    // Folders (or another writer's files) at the fixed temporary names block nothing: each
    // write goes through a temporary file of its own.
    std::filesystem::remove_all(device_settings_path());
    for (const char* name : {"settings.tmp", "device_settings.tmp"}) {
        std::filesystem::create_directories(data_dir() / name / "kept");
    }
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    EXPECT_EQ(read_text(settings_path()), settings_file(true, "{usb}"));
    EXPECT_EQ(read_text(device_settings_path()),
              device_settings_file("{usb}", false, clock.wall_now()));
    // The obstacles must survive: a save that cleared a fixed name out of its way could delete
    // something another writer put there.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "device_settings.tmp" / "kept"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(SmartAudioManagerTest, AChoiceTooLargeToReadBackIsNeverWritten) {
    // The id alone is 1024 * 1024 = 1048576 bytes, exactly the limit named in the error, so the
    // JSON around it pushes the file over.
    const std::string huge(1024 * 1024, 'x');
    const auto manager = make_manager({{"{usb}", "Blue Yeti", false}, {huge, "Huge", false}});
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    const auto settings_before = read_text(settings_path());
    const auto device_settings_before = read_text(device_settings_path());

    // The device is listed, so the availability check passes and the refusal comes from the size
    // limit when settings.json is written.
    const auto set = manager->set_user_override(huge);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(),
              "Failed to write temporary settings: File too large: more than 1048576 bytes");
    EXPECT_EQ(read_text(settings_path()), settings_before);

    // Through the manager the settings.json step fails first, so the limit on the second file is
    // tested by calling its writer directly.
    DeviceSettings oversize;
    oversize.selected_microphone = huge;
    const auto written = write_device_settings(data_dir(), oversize);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "Failed to write temporary device settings: File too large: more than 1048576 "
              "bytes");
    EXPECT_EQ(read_text(device_settings_path()), device_settings_before);

    // A refused save must not block later ones: a normal choice is written again and both files
    // read back.
    ASSERT_TRUE(manager->set_user_override("{usb}"));
    EXPECT_EQ(read_settings_choice(data_dir()).selected_microphone, "{usb}");
    EXPECT_EQ(read_device_settings_choice(data_dir()).selected_microphone, "{usb}");
}

TEST_F(SmartAudioManagerTest, UnparsableSettingsAreMovedAsideNotLost) {
    // Cut off in the middle of false, so the file cannot be parsed. The default of true expected
    // below shows that no value is salvaged from the fragment.
    write_text(settings_path(), "{\"summarization_enabled\": fals");
    const auto manager = make_manager(kDevices);

    ASSERT_TRUE(manager->set_user_override("{usb}"));

    EXPECT_EQ(read_text(settings_path()), settings_file(true, "{usb}"));
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        // Matched by prefix because the rest of the name is not fixed. The set-aside copy must
        // hold the original bytes, and there must be exactly one.
        if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            ++kept;
            EXPECT_EQ(read_text(entry.path()), "{\"summarization_enabled\": fals");
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(log.contains(
        "🎤 [SmartAudioManager] ⚠️ Failed to parse existing settings, using defaults: "));
}

// The settings save applies only its own key to the file as it is when written, so a change the
// other writer made after the save read the file survives.
TEST_F(SmartAudioManagerTest, SettingsSaveAndManagerNeverOverwriteEachOthersField) {
    make_manager(kDevices);
    const account::MicrophoneSettingHook hook = [](shell::Shell& shell, const std::string& value) {
        // Another save lands between this save's read and its write.
        EXPECT_TRUE(account::save_setting(shell, "summarization_enabled", "false", {}));
        return apply_microphone_setting(shell, value);
    };

    // The outer save starts with no file, the inner one stores summarization as false, the manager
    // stores {usb}, and the outer write comes last. Had it written back what it read at the start,
    // false would be lost.
    ASSERT_TRUE(account::save_setting(app, "selected_microphone", "{usb}", hook));

    EXPECT_EQ(read_text(settings_path()), settings_file(false, "{usb}"));
}

TEST_F(SmartAudioManagerTest, ConcurrentWritersEachKeepTheirField) {
    const auto manager = make_manager(kDevices, true);
    // Sets the choice in memory alone, so the file's microphone field comes from the persist calls
    // in the second thread.
    manager->change_state([](DeviceStateManager& state) { state.set_user_override("{usb}"); });
    std::thread settings_writer([&] {
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(account::save_setting(app, "summarization_enabled", "false", {}));
        }
    });
    std::thread manager_writer([&] {
        // Each round is a read, change and write of the same file as the other thread's. If the
        // two could interleave, one would write back a stale copy of the other's field.
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(manager->persist_user_override());
        }
    });
    settings_writer.join();
    manager_writer.join();
    EXPECT_EQ(read_text(settings_path()), settings_file(false, "{usb}"));
}

// Holds the first file write it sees until the user's clear has landed, so a save that copied
// the state before the clear lands after it.
class FirstWriteHeldPastTheClear {
  public:
    // Call this at the start of a substituted writer, before the real write, so the held save puts
    // its older content on disk after the clear's. Later calls pass straight through, which lets
    // the clear's own write finish.
    void on_write() {
        std::unique_lock lock(mutex_);
        if (++writes_ == 1) {
            step_.notify_all();
            // Waiting releases the mutex, so the clear's write can enter on_write and run can set
            // the flag.
            step_.wait(lock, [&] { return cleared_; });
        }
    }

    // Runs `slow_save` on a thread, clears the choice once that save is held, then lets it land.
    void run(SmartAudioManager& manager, const std::function<bool()>& slow_save) {
        // This must not trigger a write: it would count as the first one and block the calling
        // thread before anything could release it.
        manager.change_state([](DeviceStateManager& state) { state.set_user_override("{usb}"); });
        // The jthread joins when run returns, so the slow save has landed by the time the caller
        // reads the files.
        std::jthread slow([&] { EXPECT_TRUE(slow_save()); });
        {
            std::unique_lock lock(mutex_);
            // The count is tested as well as the signal, so it does not matter whether the save is
            // held before or after this wait begins.
            step_.wait(lock, [&] { return writes_ == 1; });
        }
        // Has to return while the first write is still held. A manager that kept a lock the clear
        // needs for the whole of a write would hang here, because the release comes afterwards.
        ASSERT_TRUE(manager.clear_user_override());
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the held writer cannot test the flag, miss the change and
            // then sleep through the notification.
            cleared_ = true;
        }
        step_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable step_;
    int writes_ = 0;
    bool cleared_ = false;
};

// A save copies the state, then writes it. Here the first save is slow: it has copied the
// choice and lands its file only after the user has cleared the choice and that save has
// landed. The file must still end with the cleared choice, or the next start restores it.
TEST_F(SmartAudioManagerTest, ASlowerEarlierSaveDoesNotLandAnOlderState) {
    // Declared before the manager because the writer captures it by reference and may use it for
    // as long as the manager lives.
    FirstWriteHeldPastTheClear held;
    const auto manager = make_manager(
        kDevices, true, [&](const std::filesystem::path& folder, const DeviceSettings& settings) {
            held.on_write();
            return write_device_settings(folder, settings);
        });

    // Write 1 carries {usb} and is held, write 2 carries the cleared state and lands, then write 1
    // lands on top. The manager has to notice that its finished write is out of date and still
    // leave the cleared state on disk.
    held.run(*manager, [&] { return manager->save_device_state().has_value(); });

    const auto stored = json::Json::parse(read_text(device_settings_path()));
    EXPECT_EQ(stored["selected_microphone"], nullptr);
    EXPECT_EQ(stored["auto_selection_enabled"], true);
    EXPECT_EQ(manager->get_user_override(), std::nullopt);
}

// The same for the choice in settings.json, which start-up reads when device_settings.json names
// no device: a slow save of the choice landing after the clear would bring the choice back.
TEST_F(SmartAudioManagerTest, ASlowerEarlierSaveOfTheChoiceDoesNotBringItBack) {
    FirstWriteHeldPastTheClear held;
    // Here the settings.json writer is the one substituted; the nullptr leaves the device settings
    // writer alone, so its writes are not counted or held.
    const auto manager = make_manager(
        kDevices, true, nullptr,
        [&](const std::filesystem::path& folder, const std::optional<std::string>& device_id) {
            held.on_write();
            return write_selected_microphone(folder, device_id);
        });

    held.run(*manager, [&] { return manager->persist_user_override().has_value(); });

    const auto stored = json::Json::parse(read_text(settings_path()));
    EXPECT_EQ(stored["selected_microphone"], nullptr);
    // The stored null must also read back as no choice through the project's own reader.
    EXPECT_EQ(read_settings_choice(data_dir()).selected_microphone, std::nullopt);
}

TEST_F(SmartAudioManagerTest, SettingHookSetsOrClearsAndAlwaysAnnounces) {
    EXPECT_FALSE(apply_microphone_setting(app, "{usb}"));  // no manager: nothing happens
    EXPECT_TRUE(app.journal().empty());

    // Makes the manager reachable through the app, which is why the same hook call returned false
    // before and returns true from here on.
    const auto manager = make_manager(kDevices);
    // The result says that a manager was found, not that it accepted the device: a refusal is
    // logged as a warning and the hook still returns true.
    EXPECT_TRUE(apply_microphone_setting(app, "{gone}"));
    EXPECT_TRUE(log.has(warn,
                        "🎤 [SETTINGS] Failed to set user override in SmartAudioManager: "
                        "Device with ID '{gone}' is not available or not found"));
    EXPECT_TRUE(apply_microphone_setting(app, "{usb}"));
    EXPECT_FALSE(manager->is_auto_selection_active());
    EXPECT_TRUE(apply_microphone_setting(app, "auto"));
    EXPECT_TRUE(manager->is_auto_selection_active());
    // An empty value clears the choice just as "auto" does, but is announced as null, while "auto"
    // is passed on as it stands. It is announced even though selection is already automatic.
    EXPECT_TRUE(apply_microphone_setting(app, ""));

    std::vector<std::string> announced;
    for (const auto& change : device_changes()) {
        // The manager's own device-change events have no source key, so this keeps just the
        // hook's, one for each of the four calls made with a manager present.
        if (change.payload.contains("source")) {
            announced.push_back(json::compact(change.payload));
        }
    }
    EXPECT_EQ(announced,
              (std::vector<std::string>{R"({"device_id":"{gone}","source":"settings_integration"})",
                                        R"({"device_id":"{usb}","source":"settings_integration"})",
                                        R"({"device_id":"auto","source":"settings_integration"})",
                                        R"({"device_id":null,"source":"settings_integration"})"}));
}

}  // namespace
}  // namespace velmora::audio
