// The microphone manager as the program starts it, on the session's PulseAudio daemon with
// virtual sources added and removed by pactl: a better source arriving becomes current and the
// settings page hears of it, and a choice made through the settings page is restored when the
// program starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/startup.h"
#include "audio/microphone_commands.h"
#include "audio/smart_audio_manager.h"
#include "common/clock.h"
#include "common/json.h"
#include "desktop/audio/virtual_source.h"
#include "desktop/audio_manager/program_run.h"
#include "desktop/support/in_process_shell.h"
#include "platform/linux/pulse/pulse_audio_endpoints.h"
#include "support/command_output.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using audio::testing::ProgramRun;
using audio::testing::read_file;
using audio::testing::VirtualSource;
using desktop_testing::eventually;
using json::Json;
using test_support::output_of;

constexpr const char* kUsbMic = "Microphone (2- USB Audio Device)";
constexpr const char* kArray = "Microphone Array (Realtek(R) Audio)";

// The shell with the program's setup and microphone commands, over the session's daemon.
class MicrophoneManagerDesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (output_of("pactl info >/dev/null 2>&1 && echo up").empty()) {
            return;
        }
        // New sources stay out of the default: the null output's monitor remains it.
        output_of("pactl set-default-source velmora_null.monitor");
        const auto endpoints = platform::pulse::make_pulse_audio_endpoints();
        desktop_testing::ShellSetup setup;
        setup.register_commands = [endpoints](shell::CommandRegistry& registry) {
            audio::register_microphone_commands(registry, {endpoints, &real_clock()});
        };
        setup.setup = [endpoints](shell::Shell& app, TaskRuntime& runtime) -> shell::Result<void> {
            auto services = std::make_shared<app::StartupServices>();
            services->audio_endpoints = endpoints;
            services->clock = &real_clock();
            return app::setup_app(app, runtime, services,
                                  app::build_app_context().default_window_icon);
        };
        shell_ = std::make_unique<desktop_testing::InProcessShell>(std::move(setup));
        if (shell_->app() != nullptr) {
            shell_->wait_for_pages();
        }
    }

    static void TearDownTestSuite() {
        // As the program does at its end: the manager's processing stops before the shell goes,
        // or a device leaving meanwhile would reach a shell that is gone.
        if (shell_ != nullptr && shell_->app() != nullptr) {
            app::stop_microphone_monitoring(*shell_->app());
        }
        shell_.reset();
    }

    void SetUp() override {
        if (output_of("pactl info >/dev/null 2>&1 && echo up").empty()) {
            GTEST_SKIP() << "no PulseAudio daemon answers in this session";
        }
        ASSERT_NE(shell_->app(), nullptr) << "the GTK shell did not start";
        ASSERT_TRUE(
            shell_->wait_for_log("🎤 [STARTUP] ✅ Smart audio system initialized successfully"));
        manager_ = shell_->app()->state().get<audio::SmartAudioManager>();
        ASSERT_NE(manager_, nullptr);
        // Each case starts under automatic selection, whatever ran before.
        ASSERT_EQ(
            call_from_page("settings", "set_microphone_selection", {{"deviceId", "auto"}})["ok"],
            true);
    }

    static Json call_from_page(std::string_view label, std::string_view command,
                               const Json& args = Json::object()) {
        return shell_->call_from_page(label, command, args);
    }

    bool current_is(const std::string& id) const {
        const auto current = manager_->get_current_device();
        return current && current->id == id;
    }

    bool listed(const std::string& id) const {
        const auto devices = manager_->get_available_devices();
        return std::any_of(devices.begin(), devices.end(),
                           [&](const auto& d) { return d.id == id; });
    }

    static inline std::unique_ptr<desktop_testing::InProcessShell> shell_;
    std::shared_ptr<audio::SmartAudioManager> manager_;
};

TEST_F(MicrophoneManagerDesktopTest, UsbSourceArrivingBecomesCurrentAndTheSettingsPageHearsIt) {
    // The settings page records the events it receives.
    ASSERT_EQ(call_from_page("settings", "plugin:event|listen", {{"event", "device-change"}})["ok"],
              true);
    shell_->in_page("settings", R"(
        window.__receivedEvents = [];
        if (!window.__recording) {
            window.__recording = true;
            const previous = window.__VELMORA__.event;
            window.__VELMORA__.event = (name, payload) => {
                window.__receivedEvents.push({ name, payload });
                return previous(name, payload);
            };
        }
        return true;)");

    VirtualSource usb("velmora_manager_usb", kUsbMic);
    ASSERT_TRUE(usb.loaded());

    EXPECT_TRUE(eventually([&] { return current_is(usb.name()); }));
    const Json announced = {{"device_type", "UsbGenericMic"},
                            {"id", usb.name()},
                            {"is_default", false},
                            {"name", kUsbMic},
                            {"priority", 85}};
    Json received;
    EXPECT_TRUE(eventually([&] {
        received = shell_->in_page("settings", "return window.__receivedEvents;");
        return std::any_of(received.begin(), received.end(), [&](const Json& e) {
            return e["name"] == "device-change" && e["payload"] == announced;
        });
    })) << received;
    // The page reads the same device back through its command.
    EXPECT_EQ(call_from_page("settings", "get_current_smart_device"),
              (Json{{"ok", true},
                    {"value",
                     {{"device_type", "UsbGenericMic"},
                      {"id", usb.name()},
                      {"is_default", false},
                      {"name", kUsbMic},
                      {"priority", 85}}}}));
}

TEST_F(MicrophoneManagerDesktopTest, ChoiceMadeInTheSettingsPageIsRestoredOnEveryStart) {
    const auto folders = audio::testing::session_folders();
    ASSERT_TRUE(folders) << "run inside tests/desktop/session.sh";
    const fs::path& session = folders->session;
    const fs::path& kept = folders->kept;

    VirtualSource usb("velmora_manager_usb", kUsbMic);
    VirtualSource array("velmora_manager_array", kArray);
    ASSERT_TRUE(usb.loaded() && array.loaded());
    ASSERT_TRUE(eventually([&] { return listed(usb.name()) && listed(array.name()); }));

    // The user picks the array although the USB microphone ranks higher.
    EXPECT_EQ(call_from_page("settings", "set_microphone_selection", {{"deviceId", array.name()}}),
              (Json{{"ok", true},
                    {"value", std::string("Device selection set to: ") + kArray + " (" +
                                  array.name() + ")"}}));
    const auto data = shell_->app()->app_data_dir();
    ASSERT_TRUE(data) << data.error();

    // The program's next start gets the files as the page's choice left them; a data folder of
    // its own keeps the running shell from writing into them meanwhile.
    const fs::path home = session / "restart-data";
    const fs::path folder = home / data->filename();
    fs::remove_all(home);
    fs::create_directories(folder);
    for (const auto* file : {"device_settings.json", "settings.json"}) {
        fs::copy_file(*data / file, folder / file);
    }
    const fs::path work = session / "restart-work";
    fs::create_directories(work);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        ProgramRun program(work, home,
                           kept / ("ChoiceRestored.start" + std::to_string(run) + ".velmora.log"));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(eventually(
            [&] {
                return program.log().find(
                           "🎤 [STARTUP] ✅ Smart audio system initialized "
                           "successfully") != std::string::npos;
            },
            std::chrono::minutes(2)))
            << program.log();
        const auto log = program.log();
        EXPECT_NE(log.find("🎤 [SmartAudioManager] Restoring user override from enhanced "
                           "settings: " +
                           array.name()),
                  std::string::npos)
            << log;
        EXPECT_NE(
            log.find(std::string("🎤 [SmartAudioManager] Current device set to: '") + kArray + "'"),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("no longer available"), std::string::npos) << log;
        EXPECT_EQ(program.stop(), 0) << program.log();

        const auto stored = Json::parse(read_file(folder / "device_settings.json"));
        EXPECT_EQ(stored["selected_microphone"], array.name());
        EXPECT_EQ(stored["auto_selection_enabled"], false);
        EXPECT_EQ(Json::parse(read_file(folder / "settings.json"))["selected_microphone"],
                  array.name());
    }
}

}  // namespace
}  // namespace velmora
