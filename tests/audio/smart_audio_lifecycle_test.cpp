// The microphone manager over a run: start-up from the stored files, device changes, the
// processing loop's failure counting and recovery in virtual time, and the reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/available_microphones.h"
#include "audio/device_status_reports.h"
#include "audio/smart_audio_manager.h"
#include "microphone_fixture.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::read_text;
using testing::write_text;
using Endpoint = fakes::FakeAudioEndpoints::Endpoint;

// Polls `done` until it holds or ten real seconds pass.
bool eventually(const std::function<bool()>& done) {
    // The deadline runs on real time, not on a virtual clock, because the awaited work happens on
    // other threads and a virtual clock may be standing still.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the deadline, so one that already holds returns at once. It
    // can be called very many times and may have side effects, as the one from drive_until does.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Builds settings.json with the choice as a JSON string, or as null when there is none. The
// unrelated key stands for the other settings kept in the same file.
std::string settings_file(const std::optional<std::string>& id) {
    return std::string("{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": ") +
           (id ? "\"" + *id + "\"" : std::string("null")) + "\n}";
}

// The automatic flag is the opposite of having an id: "usb" gives auto_selection_enabled false, no
// id gives true. A file that contradicts itself cannot be built with this helper.
std::string device_settings_file(const std::optional<std::string>& id) {
    return "{\"selected_microphone\": " + (id ? "\"" + *id + "\"" : std::string("null")) +
           ", \"auto_selection_enabled\": " + (id ? "false" : "true") +
           ", \"settings_version\": 1}";
}

// A missing file and a stored null both come back as no value, so comparisons with nullopt accept
// either. A file without the key is different: at() throws, which fails the test.
std::optional<std::string> stored(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    const auto value = Json::parse(read_text(path)).at("selected_microphone");
    return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

// Adds a second, hand-driven clock to the microphone fixture, along with helpers that move it
// while a manager's threads sleep on it. The two standard endpoints disagree on purpose: "builtin"
// is the system default, but "usb" ranks higher (90 against 60), so a test can see whether rank or
// the default decided.
class SmartAudioLifecycleTest : public testing::MicrophoneFixture {
  protected:
    SmartAudioLifecycleTest() {
        endpoints->set_endpoints({{"builtin", "Microphone Array (Realtek)", {}, {}, {}},
                                  {"usb", "USB Headset", {}, {}, {}}});
        endpoints->set_default_id("builtin");
    }

    // Advances virtual time by exactly each sleep the processing loop asks for, until `done`.
    bool drive_until(const std::function<bool()>& done) {
        return eventually([&] {
            if (done()) {
                return true;
            }
            // This runs on the test's thread while the processing loop sleeps on its own, so the
            // recorded sleeps are copied once and both the comparison and the advance use that
            // copy.
            const auto sleeps = manual.sleeps();
            // Both conditions are needed. A thread must be asleep now, and a sleep must have been
            // recorded since the last advance; otherwise the fast polling would advance again
            // before the woken thread had moved on, and time would run ahead of the sleeps asked
            // for.
            if (manual.sleepers() > 0 && sleeps.size() > driven) {
                driven = sleeps.size();
                manual.advance(sleeps.back());
            }
            // Reports not done even after an advance, so the next round tests the condition once
            // the woken thread has had a chance to run.
            return false;
        });
    }

    // Shutdown pauses on the clock, so time has to move while it runs.
    void shutdown(SmartAudioManager& manager) {
        std::atomic<bool> done = false;
        // The shutdown needs its own thread: it blocks on the manual clock, which nobody but the
        // calling thread moves.
        std::jthread stopping([&] {
            manager.shutdown_wmi_monitoring();
            done = true;
        });
        ASSERT_TRUE(drive_until([&] { return done.load(); }));
    }

    // Counts log lines that contain the text, at whatever level. Two occurrences in one line count
    // once.
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : log.lines()) {
            n += line.message.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // Stands still until drive_until advances it. Tests that build their manager on the inherited
    // clock need no driving and call shutdown_wmi_monitoring directly.
    VirtualClock manual{false};
    // How many recorded sleeps have been dealt with. It is kept across calls of drive_until, so a
    // later call does not advance time for a sleep that an earlier one already ended.
    std::size_t driven = 0;
};

// Each row writes the two settings files, starts a fresh manager and checks what it selected and
// what the files hold afterwards. The choice in device_settings.json is looked at first, and
// settings.json serves when that one names nothing or cannot be read.
TEST_F(SmartAudioLifecycleTest, StartupRestoresTheFirstListedStoredChoice) {
    struct Case {
        std::string name;
        std::optional<std::string> enhanced;  // device_settings.json text
        std::optional<std::string> legacy;    // settings.json text
        bool real_devices;
        std::optional<std::string> override_after;
        std::optional<std::string> enhanced_after;  // selected_microphone stored afterwards
        std::optional<std::string> legacy_after;
        std::string warning;
    };
    // Take "legacy choice only": device_settings.json holds null and settings.json holds
    // "builtin", so "builtin" becomes the override and is then stored in both. In "both stale" the
    // id "gone" is not among real devices, so there is no override and both files end without a
    // choice.
    const std::vector<Case> cases = {
        {"no files", {}, {}, true, {}, {}, {}, ""},
        {"enhanced choice",
         device_settings_file("builtin"),
         {},
         true,
         "builtin",
         "builtin",
         "builtin",
         ""},
        {"legacy choice only", device_settings_file(std::nullopt), settings_file("builtin"), true,
         "builtin", "builtin", "builtin", ""},
        {"both stale", device_settings_file("gone"), settings_file("gone"), true, {}, {}, {}, ""},
        {"invalid UTF-8", std::string("{\"selected_microphone\": \"\xff\"}"),
         settings_file("builtin"), true, "builtin", "builtin", "builtin",
         "Failed to read enhanced device settings: stream did not contain valid UTF-8"},
        // A transient enumeration failure lists only stand-ins: the choice stays stored.
        {"mock fallback",
         device_settings_file("usb"),
         settings_file("usb"),
         false,
         {},
         "usb",
         "usb",
         "Only fallback devices are listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files of the previous row would otherwise be read as this row's stored choice.
        std::filesystem::remove_all(data_dir());
        if (c.enhanced) {
            write_text(device_settings_path(), *c.enhanced);
        }
        if (c.legacy) {
            write_text(settings_path(), *c.legacy);
        }
        // Passing no value also lifts a failure, so the setting is made in every pass and none
        // leaks into the next.
        endpoints->fail_initialize(c.real_devices ? std::nullopt
                                                  : std::optional<std::string>("no server"));
        log.clear();
        // The manager goes out of scope while its monitoring is active and nothing advances the
        // manual clock then, so its destructor must be able to finish without virtual time
        // passing.
        SmartAudioManager manager(endpoints, manual);

        ASSERT_TRUE(manager.initialize_smart_audio_system(app));

        EXPECT_EQ(manager.get_user_override(), c.override_after);
        EXPECT_EQ(manager.is_auto_selection_active(), !c.override_after.has_value());
        const auto current = manager.get_current_device();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->id, c.override_after.value_or(c.real_devices ? "usb" : "mock_default"));
        EXPECT_EQ(stored(device_settings_path()), c.enhanced_after);
        EXPECT_EQ(stored(settings_path()), c.legacy_after);
        if (!c.warning.empty()) {
            // Exactly one, so a warning repeated for the second file or on a later step fails too.
            EXPECT_EQ(count(c.warning), 1u);
        }
        EXPECT_TRUE(manager.is_monitoring_active());
        EXPECT_TRUE(log.contains("🎤 [SmartAudioManager] ✅ Smart audio system initialized"));
    }
}

// A monitor that cannot be registered only costs the automatic switching: the stored choice is
// still restored and start-up succeeds, with no processing loop and no receiving end. The
// registration is refused here the way it is after shutdown; a thread that cannot be started
// takes the same path through start-up.
TEST_F(SmartAudioLifecycleTest, StartupWithAFailedRegistrationRunsWithoutMonitoring) {
    write_text(device_settings_path(), device_settings_file("builtin"));
    SmartAudioManager manager(endpoints, manual);
    // Shutting down before start-up is what makes the later registration fail, since a monitor
    // that was shut down refuses new registrations.
    shutdown(manager);
    // The checks below count log lines, some of them expected to be absent, so what the shutdown
    // itself logged must not be included.
    log.clear();

    ASSERT_TRUE(manager.initialize_smart_audio_system(app));

    const std::string prefix = "🎤 [SmartAudioManager] ";
    EXPECT_TRUE(log.has(spdlog::level::err, prefix + "❌ Failed to register WMI events: Device "
                                                     "monitoring was shut down"));
    EXPECT_TRUE(log.has(spdlog::level::warn,
                        prefix + "⚠️ Implementing graceful degradation - continuing without "
                                 "real-time monitoring"));
    EXPECT_TRUE(log.has(spdlog::level::info,
                        prefix + "✅ System initialized in fallback mode (no automatic switching)"));
    EXPECT_TRUE(
        log.has(spdlog::level::info, prefix + "✅ Smart audio system initialized successfully"));
    EXPECT_EQ(manager.get_user_override(), "builtin");
    EXPECT_EQ(manager.get_current_device()->id, "builtin");
    EXPECT_EQ(stored(device_settings_path()), "builtin");
    EXPECT_FALSE(manager.is_monitoring_active());
    // With no receiver left to take, a processing loop would have nothing to read from.
    EXPECT_FALSE(manager.take_event_receiver().has_value());
    EXPECT_EQ(count("Starting WMI event processing task"), 0u);
    EXPECT_EQ(count("Starting WMI device monitoring registration"), 0u);
    std::vector<std::string> announced;
    for (const auto& change : device_changes()) {
        announced.push_back(change.payload["id"]);
    }
    // Start-up first selects the best listed device and announces it, then restores the stored
    // choice and announces that, hence two changes in this order.
    EXPECT_EQ(announced, (std::vector<std::string>{"usb", "builtin"}));
}

// The choice kept through a failed enumeration comes back when its device is listed again.
TEST_F(SmartAudioLifecycleTest, ChoiceKeptThroughStandInsIsRestoredWhenItsDeviceArrives) {
    write_text(device_settings_path(), device_settings_file("usb"));
    endpoints->fail_initialize("no server");
    SmartAudioManager manager(endpoints, manual);
    ASSERT_TRUE(manager.initialize_smart_audio_system(app));
    ASSERT_TRUE(manager.refresh_and_validate_state());
    EXPECT_EQ(stored(device_settings_path()), "usb");

    endpoints->fail_initialize(std::nullopt);
    ASSERT_TRUE(manager.handle_device_change({DeviceChangeType::Added, "usb", "USB Headset"}));

    // This is the check that proves the restoration: "usb" would become the current device by rank
    // alone, but the override returns only from the stored choice.
    EXPECT_EQ(manager.get_user_override(), "usb");
    EXPECT_EQ(manager.get_current_device()->id, "usb");
}

TEST_F(SmartAudioLifecycleTest, DeviceChangesSwitchOnlyToABetterDeviceUnderAutomaticSelection) {
    struct Case {
        std::string name;
        std::vector<Endpoint> before;
        std::optional<std::string> user_override;
        DeviceChangeEvent event;
        std::vector<Endpoint> after;
        std::string current_after;
        // Number of device-change events sent while the one change is handled: 1 when the
        // selection stays, 2 when it also switches.
        std::size_t device_changes;
    };
    const Endpoint builtin{"builtin", "Microphone Array (Realtek)", {}, {}, {}};
    const Endpoint generic{"generic", "USB Microphone", {}, {}, {}};    // 85
    const Endpoint headset{"headset", "USB Headset", {}, {}, {}};       // 90
    // Ties with the generic microphone at 85. A switch needs a strictly higher priority, so the
    // current device stays.
    const Endpoint equal{"equal", "USB Audio Microphone", {}, {}, {}};  // 85
    const std::vector<Case> cases = {
        {"better device arrives",
         {generic},
         {},
         {DeviceChangeType::Added, "headset", {}},
         {generic, headset},
         "headset",
         2},
        {"equal priority does not switch",
         {generic},
         {},
         {DeviceChangeType::Added, "equal", {}},
         {generic, equal},
         "generic",
         1},
        {"override blocks the switch",
         {generic, builtin},
         "builtin",
         {DeviceChangeType::Added, "headset", {}},
         {generic, builtin, headset},
         "builtin",
         1},
        {"current device leaves",
         {generic, builtin},
         {},
         {DeviceChangeType::Removed, "generic", {}},
         {builtin},
         "builtin",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        endpoints->set_endpoints(c.before);
        SmartAudioManager manager(endpoints, clock);
        manager.store_app_handle(app);
        ASSERT_TRUE(manager.refresh_devices());
        // The front of the ranked list is the best device, so every row starts from the state
        // automatic selection would have reached. A row with an override moves on from there to
        // its chosen device.
        ASSERT_TRUE(manager.set_current_device(manager.get_available_devices().front()));
        if (c.user_override) {
            ASSERT_TRUE(manager.set_user_override(*c.user_override));
        }
        endpoints->set_endpoints(c.after);
        // Measured after the set-up, because the set-up and the earlier rows send events through
        // the same shell.
        const auto before = device_changes().size();

        ASSERT_TRUE(manager.handle_device_change(c.event));

        EXPECT_EQ(manager.get_current_device()->id, c.current_after);
        EXPECT_EQ(device_changes().size() - before, c.device_changes);
        EXPECT_EQ(device_changes().back().payload.at("id"), c.current_after);
    }
}

// A program started without a capture source, or while the audio server did not answer, holds a
// stand-in; the first real device listed replaces it whatever its rank. PulseAudio describes
// most sources in words no pattern knows ("Unknown", below the stand-ins' "BuiltinArray").
TEST_F(SmartAudioLifecycleTest, AStandInGivesWayToTheFirstRealDeviceListed) {
    const Endpoint analog{
        "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", {}, {}, {}};
    const Endpoint pnp{"alsa_input.usb-C-Media_USB_PnP_Sound_Device-00.mono-fallback",
                       "USB PnP Sound Device Mono",
                       {},
                       {},
                       {}};
    struct Case {
        std::string name;
        std::optional<std::string> unreachable;  // the audio server's answer at start-up
        std::optional<std::string> chosen;       // the user's pick among the stand-ins
        std::vector<Endpoint> arriving;
        bool by_refresh;  // listed by a command's refresh, not by the monitor's events
        std::string current_after;
    };
    // In "two arrive in one poll" both devices are already listed when the first event is handled.
    // The event for the PnP device comes first, yet the analog source must end as current, so the
    // order of arrival does not decide.
    const std::vector<Case> cases = {
        {"no source at start", {}, {}, {analog}, false, analog.id},
        {"server not answering at start", "Connection refused", {}, {pnp}, false, pnp.id},
        {"two arrive in one poll", {}, {}, {pnp, analog}, false, analog.id},
        {"a stand-in chosen by the user", {}, "fallback_system", {pnp}, false, pnp.id},
        {"listed by a refresh while nothing is monitored",
         "Connection refused",
         {},
         {analog},
         true,
         analog.id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        endpoints->set_endpoints({});
        endpoints->fail_open_enumerator(c.unreachable);
        SmartAudioManager manager(endpoints, clock);
        ASSERT_TRUE(manager.initialize_smart_audio_system(app));
        // The background monitor is stopped before the endpoints change. Otherwise it could report
        // the new devices itself, and the outcome would no longer depend on the events handed over
        // below.
        manager.shutdown_wmi_monitoring();
        ASSERT_TRUE(is_stand_in_id(manager.get_current_device()->id));
        if (c.chosen) {
            ASSERT_TRUE(manager.set_user_override(*c.chosen));
        }

        endpoints->fail_open_enumerator(std::nullopt);
        endpoints->set_endpoints(c.arriving);
        if (c.by_refresh) {
            ASSERT_TRUE(manager.refresh_and_validate_state());
        }
        for (const auto& device : c.by_refresh ? std::vector<Endpoint>{} : c.arriving) {
            ASSERT_TRUE(
                manager.handle_device_change({DeviceChangeType::Added, device.id, device.name}));
        }

        EXPECT_EQ(manager.get_current_device()->id, c.current_after);
        EXPECT_EQ(manager.validate_state_consistency(), std::vector<std::string>{});
        EXPECT_EQ(device_changes().back().payload.at("id"), c.current_after);
        EXPECT_EQ(manager.get_user_override(), std::nullopt);
        EXPECT_EQ(stored(device_settings_path()), std::nullopt);
    }
}

// The audio server answers only after start-up's own listing failed: the monitor's first
// listing already finds the device, and it still reaches the manager as an arrival.
TEST_F(SmartAudioLifecycleTest, AServerAnsweringLateStillReplacesTheStandIn) {
    // Fails the first session and passes later ones to the fake, so start-up's own listing fails
    // while the monitor's succeeds.
    class LateServer final : public AudioEndpoints {
      public:
        explicit LateServer(std::shared_ptr<fakes::FakeAudioEndpoints> fake)
            : fake_(std::move(fake)) {}
        std::expected<std::unique_ptr<EndpointSession>, std::string> initialize() override {
            // The exchange tests and sets the flag in one step, so exactly one call fails even if
            // start-up and the monitor's thread arrive together.
            if (!answered_.exchange(true)) {
                return std::unexpected("Timeout (PulseAudio error 26)");
            }
            return fake_->initialize();
        }
        std::expected<std::unique_ptr<EndpointEnumerator>, std::string> open_enumerator(
            std::stop_token stop) override {
            return fake_->open_enumerator(stop);
        }

      private:
        std::shared_ptr<fakes::FakeAudioEndpoints> fake_;
        std::atomic<bool> answered_ = false;
    };
    // The device is present from the beginning, so no later change of the list can trigger an
    // event.
    endpoints->set_endpoints({{"analog", "Built-in Audio Analog Stereo", {}, {}, {}}});
    SmartAudioManager manager(std::make_shared<LateServer>(endpoints), clock);

    ASSERT_TRUE(manager.initialize_smart_audio_system(app));
    // The arrival is handled on another thread, so the result has to be awaited.
    EXPECT_TRUE(eventually([&] { return manager.get_current_device()->id == "analog"; }));
    manager.shutdown_wmi_monitoring();
    EXPECT_EQ(manager.validate_state_consistency(), std::vector<std::string>{});
}

// The run ends while the audio server never answers: start-up's listing and a page's listing
// both wait on it. Ending the manager lets both go at once, and nothing acts on the stand-ins
// a failed listing would bring (the stored choice stays as it is).
TEST_F(SmartAudioLifecycleTest, EndingTheRunAbandonsEveryWaitOnTheAudioServer) {
    write_text(device_settings_path(), device_settings_file("usb"));
    // Keeps threads that open an enumerator waiting until they are stopped or released.
    endpoints->hold_enumerators();
    const auto manager = std::make_shared<SmartAudioManager>(endpoints, clock);
    // Registered by hand rather than through make_manager, which would put devices into the
    // manager. With its list empty, the page's query has to enumerate and so runs into the held
    // server.
    app.state().manage(manager);
    std::atomic<bool> started = false;
    std::atomic<bool> listed = false;
    // Not atomic: the starting thread writes it, and the test reads it only after joining that
    // thread.
    std::optional<std::expected<void, std::string>> startup;
    std::jthread starting([&] {
        startup = manager->initialize_smart_audio_system(app);
        started = true;
    });
    std::jthread page([&] {
        (void)available_microphones(app, *endpoints);
        listed = true;
    });
    // Both threads must be inside their wait before the shutdown. If it came earlier they would be
    // turned away at the start, and ending a wait would go untested.
    ASSERT_TRUE(eventually([&] { return endpoints->waiting_enumerators() == 2; }));

    manager->shut_down();

    // Must hold before the enumerators are released below, which shows that the shutdown ended
    // both waits.
    EXPECT_TRUE(eventually([&] { return started && listed; }));
    endpoints->release_enumerators();  // lets a wait that was not abandoned end the test
    starting.join();
    ASSERT_TRUE(startup);
    EXPECT_FALSE(*startup);
    EXPECT_EQ(manager->get_current_device(), std::nullopt);
    EXPECT_EQ(stored(device_settings_path()), "usb");
    EXPECT_FALSE(manager->is_monitoring_active());
}

// A removed override ends in both files, so the next start does not bring it back. The event
// arrives while the device is still listed (it came back, or the listing lags), so the removal
// itself ends the override rather than the stale-override check.
TEST_F(SmartAudioLifecycleTest, RemovedOverrideDeviceIsClearedFromBothFiles) {
    SmartAudioManager manager(endpoints, clock);
    manager.store_app_handle(app);
    ASSERT_TRUE(manager.refresh_devices());
    ASSERT_TRUE(manager.set_user_override("builtin"));
    ASSERT_EQ(stored(device_settings_path()), "builtin");

    ASSERT_TRUE(manager.handle_device_change({DeviceChangeType::Removed, "builtin", {}}));

    EXPECT_EQ(manager.get_user_override(), std::nullopt);
    // With the override gone, automatic selection picks the best device still listed, which is
    // "usb".
    EXPECT_EQ(manager.get_current_device()->id, "usb");
    EXPECT_EQ(stored(settings_path()), std::nullopt);
    EXPECT_EQ(stored(device_settings_path()), std::nullopt);

    // A second manager reads the files the first one left, as the next start of the program would.
    SmartAudioManager next_run(endpoints, clock);
    ASSERT_TRUE(next_run.initialize_smart_audio_system(app));
    next_run.shutdown_wmi_monitoring();
    EXPECT_EQ(next_run.get_user_override(), std::nullopt);
}

// Five failed changes in a row, a monitor that no longer answers: the fallback, then a recovery
// whose unregistration and registration both time out, then the announced fallback mode. One
// loop throughout, and the late registration is ended once it finishes.
TEST_F(SmartAudioLifecycleTest, FiveFailuresEndInFallbackModeWithoutStrayThreads) {
    SmartAudioManager manager(endpoints, manual);
    manager.store_app_handle(app);
    // The hold has to be set before registering, so that the monitor's thread runs into it and
    // later cannot answer the unregistration.
    endpoints->hold_next();
    auto stuck = manager.wmi_monitor().register_monitoring();
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(eventually([&] { return endpoints->held(); }));
    // The test keeps the sending end and so plays the monitor's part, which lets it feed the loop
    // while the real monitor is stuck.
    auto [sender, receiver] = make_channel<DeviceChangeEvent>();
    manager.store_event_receiver(std::move(receiver));
    app.fail("emit device-change null", "window gone");
    manager.start_event_processing();
    // Five is the limit at which the loop stops retrying. The emit failure set above makes the
    // handling of every one of them fail.
    for (int i = 0; i < 5; ++i) {
        sender.send({DeviceChangeType::DefaultChanged, "builtin", {}});
    }

    ASSERT_TRUE(drive_until([&] {
        for (const auto& e : app.emitted()) {
            if (e.event == "system-mode-change") {
                return true;
            }
        }
        return false;
    }));

    // One snapshot gives the search and the iterator it returns the same container. The timestamp
    // checked below is 8 + 5 + 2 + 10 = 25 seconds after the clock's start at 1700000000, so a
    // missing or additional wait changes it.
    const auto emitted = app.emitted();
    const auto mode = std::find_if(emitted.begin(), emitted.end(),
                                   [](const auto& e) { return e.event == "system-mode-change"; });
    // Four 2-s pauses, 5 s for the unregistration, a 2-s pause, 10 s for the registration.
    EXPECT_EQ(json::compact(mode->payload),
              R"j({"capabilities":{"automatic_switching":false,"device_enumeration":true,)j"
              R"j("manual_selection":true},"mode":"fallback","reason":"WMI monitoring )j"
              R"j(permanently failed","timestamp":1700000025})j");
    EXPECT_EQ(count("Too many consecutive failures (5)"), 1u);
    EXPECT_EQ(count("✅ Fallback recovery successful"), 1u);
    EXPECT_EQ(count("WMI unregister timed out during recovery"), 1u);
    EXPECT_EQ(count("WMI registration timed out during recovery"), 1u);
    EXPECT_FALSE(manager.is_monitoring_active());

    // Lets the stuck registration complete after the recovery has stopped waiting for it. It must
    // then be unregistered, not left running unnoticed.
    endpoints->release_held();
    ASSERT_TRUE(eventually([&] { return count("finished late, unregistering it") == 1; }));
    shutdown(manager);
    EXPECT_EQ(count("Starting WMI event processing task"), 1u);
    // As many monitor loops ended as began, so no thread outlives the shutdown.
    EXPECT_EQ(count("Starting WMI monitoring loop in blocking thread"),
              count("WMI monitoring loop stopped"));
}

// The failure counter starts again after a success. Eight failures occur in total, but at most
// four in a row, which stays below the limit of five.
TEST_F(SmartAudioLifecycleTest, ASuccessBetweenFourFailuresAvoidsTheFallback) {
    SmartAudioManager manager(endpoints, manual);
    manager.store_app_handle(app);
    auto [sender, receiver] = make_channel<DeviceChangeEvent>();
    manager.store_event_receiver(std::move(receiver));
    manager.start_event_processing();
    const auto failing = "emit device-change null";
    const DeviceChangeEvent change{DeviceChangeType::DefaultChanged, "builtin", {}};
    // Waits for the total number of changes taken up since the start, not for n further ones.
    const auto handled = [&](std::size_t n) {
        return drive_until([&] { return count("Handling device change") == n; });
    };

    app.fail(failing, "window gone");
    for (int i = 0; i < 4; ++i) {
        sender.send(change);
    }
    ASSERT_TRUE(handled(4));
    // Taking up a change is logged before its outcome is known. Lifting the failure on that alone
    // could let the fourth change succeed, so its failure is awaited as well.
    ASSERT_TRUE(drive_until([&] { return count("Failed to handle device change") == 4; }));
    app.clear_failures();
    sender.send(change);
    ASSERT_TRUE(handled(5));
    // The success must be complete before failures are switched on again, or the fifth change
    // could fail and make a run of five.
    ASSERT_TRUE(drive_until([&] { return app.emitted().size() == 1; }));
    app.fail(failing, "window gone");
    for (int i = 0; i < 4; ++i) {
        sender.send(change);
    }
    ASSERT_TRUE(drive_until([&] { return count("Failed to handle device change") == 8; }));
    app.clear_failures();
    sender.send(change);
    // A change that goes through after the second run of failures shows that the loop is still
    // working.
    ASSERT_TRUE(drive_until([&] { return app.emitted().size() == 2; }));

    EXPECT_EQ(count("Too many consecutive failures"), 0u);
    shutdown(manager);
}

// Compares the full text of four reports, so a renamed key, another key order or a changed value
// fails. The override on the lower-ranked "builtin" keeps the current device distinct from the
// first in the list.
TEST_F(SmartAudioLifecycleTest, ReportsGolden) {
    const auto manager = make_manager(
        {{"builtin", "Microphone Array (Realtek)", true}, {"usb", "USB Headset", false}});
    ASSERT_TRUE(manager->set_user_override("builtin"));
    const std::string builtin =
        R"j({"device_type":"BuiltinArray","id":"builtin","is_default":true,)j"
        R"j("name":"Microphone Array (Realtek)","priority":60})j";
    const std::string usb =
        R"j({"device_type":"UsbHeadset","id":"usb","is_default":false,"name":"USB Headset",)j"
        R"j("priority":90})j";

    // Monitoring was not started, so that part is degraded, and one degraded part is enough to
    // lower the overall status although the others are healthy.
    EXPECT_EQ(json::compact(system_health_check(*manager, clock)),
              R"j({"components":{"device_enumeration":{"device_count":2,"message":"Found 2 )j"
              R"j(devices","status":"healthy"},"state_consistency":{"message":"State is )j"
              R"j(consistent","status":"healthy"},"wmi_monitoring":{"message":"WMI monitoring )j"
              R"j(not active - operating in fallback mode","status":"degraded"}},)j"
              R"j("overall_status":"degraded","timestamp":1700000000})j");
    EXPECT_EQ(json::compact(microphone_selection_status(*manager)),
              R"j({"available_device_count":2,"available_devices":[)j" + usb + "," + builtin +
                  R"j(],"current_device":)j" + builtin +
                  R"j(,"enhanced_features":true,"is_automatic_selection":false,)j"
                  R"j("source":"SmartAudioManager","state_info":{"auto_selection_active":false,)j"
                  R"j("current_device_name":"Microphone Array (Realtek)",)j"
                  R"j("last_updated":1700000000},"user_override_device_id":"builtin"})j");
    EXPECT_EQ(json::compact(device_change_history(*manager)),
              R"j({"capabilities":{"persistent_history":false,"session_tracking":true},)j"
              R"j("current_session":{"auto_selection_active":false,"current_device":{"id":)j"
              R"j("builtin","name":"Microphone Array (Realtek)","selected_at":1700000000},)j"
              R"j("user_override":"builtin"},"note":"Full history tracking not implemented in )j"
              R"j(current version"})j");
    // This report is given the shell and finds the manager in its shared state, which is why the
    // test uses make_manager and not a local manager.
    EXPECT_EQ(json::compact(enhanced_device_status(app)),
              R"j({"available_devices":[)j" + usb + "," + builtin +
                  R"j(],"capabilities":{"automatic_fallback":true,"priority_based":true,)j"
                  R"j("real_time_events":true,"smart_selection":true},"current_device":)j" +
                  builtin +
                  R"j(,"last_updated":1700000000,"selection_mode":"manual","state_consistency":)j"
                  R"j({"is_valid":true,"issues":[]},"user_override":"builtin"})j");
}

// Under ThreadSanitizer: the loop, commands and the settings save at once on one manager.
TEST_F(SmartAudioLifecycleTest, ConcurrentSelectionRefreshAndDeviceEventsStayConsistent) {
    SmartAudioManager manager(endpoints, clock);
    manager.store_app_handle(app);
    // Lists both devices first, so that the overrides set by the workers name known ids.
    ASSERT_TRUE(manager.refresh_devices());
    auto [sender, receiver] = make_channel<DeviceChangeEvent>();
    manager.store_event_receiver(std::move(receiver));
    manager.start_event_processing();
    {
        // The threads join at the end of this block, so by then every command has returned and all
        // 40 events are queued.
        std::vector<std::jthread> workers;
        workers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                (void)manager.set_user_override(i % 2 ? "usb" : "builtin");
            }
        });
        workers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                (void)manager.clear_user_override();
            }
        });
        workers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                (void)manager.refresh_and_validate_state();
                (void)system_health_check(manager, clock);
            }
        });
        workers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                // The events alternate between removal and arrival of "usb" while the endpoints go
                // on listing it, so a removal can end an override that another worker has just
                // set.
                sender.send({i % 2 ? DeviceChangeType::Added : DeviceChangeType::Removed, "usb",
                             "USB Headset"});
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return count("Handling device change") == 40; }));
    // Ends the event processing before the comparison, so that no remaining change alters the
    // state between reading memory and reading the file.
    manager.shutdown_wmi_monitoring();

    // Whatever the interleaving, memory and both files end in agreement.
    ASSERT_TRUE(manager.save_device_state());
    // The override left at the end depends on the interleaving, so no particular value is
    // expected. It is read once and the flag and the stored choice are compared with it.
    const auto user_override = manager.get_user_override();
    EXPECT_EQ(manager.is_auto_selection_active(), !user_override.has_value());
    EXPECT_EQ(stored(device_settings_path()), user_override);
    EXPECT_TRUE(std::filesystem::exists(settings_path()));
}

}  // namespace
}  // namespace velmora::audio
