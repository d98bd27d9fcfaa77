/*
 * Turns the command line into release settings, builds the Linux back-ends, and hands them to the
 * application's run call as callbacks and shared services. Command registration, overlay placement
 * and the start and stop of text insertion are lambdas, so they take effect when the application
 * calls them and not while they are set up here. When the run is over, the update service gets a
 * chance to start a newly installed version, and the exit code comes from whichever step decided
 * it.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "account/account_commands.h"
#include "account/session_store.h"
#include "api/api_commands.h"
#include "api/backend_connection.h"
#include "app/app_config.h"
#include "app/overlay_positioning.h"
#include "app/release_settings.h"
#include "app/run.h"
#include "app/window_commands.h"
#include "audio/microphone_commands.h"
#include "audio/microphone_setting_hook.h"
#include "common/clock.h"
#include "common/logging.h"
#include "platform/linux/account/file_machine_id.h"
#include "platform/linux/account/sodium_data_protection.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "platform/linux/gstreamer/gstreamer_recording_converter.h"
#include "platform/linux/pulse/pulse_audio_endpoints.h"
#include "platform/linux/update/linux_update_service.h"
#include "shell/gtk/gtk_shell_host.h"
#include "text_insertion/text_insertion_commands.h"
#include "update/update_commands.h"

namespace {

// The dictation requests take the signed-in user's token from the stored session, loaded anew
// on every call.
class StoredSessionToken final : public velmora::api::SessionSource {
  public:
    explicit StoredSessionToken(std::shared_ptr<velmora::account::DataProtection> protection)
        : store_(std::move(protection)) {}

    // There are three outcomes: an error when the session cannot be loaded, an empty optional when
    // none is stored, and otherwise the token.
    std::expected<std::optional<std::string>, std::string> access_token(
        velmora::shell::Shell& app) override {
        auto session = store_.load(app);
        if (!session) {
            return std::unexpected(std::move(session.error()));
        }
        // Having no session is a success without a token, so the caller can tell "signed out" from
        // "could not read the session".
        if (!session->has_value()) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>((*session)->access_token);
    }

  private:
    velmora::account::SessionStore store_;
};

// Update packages wait in the user's cache folder, in a folder of their own that the update
// service keeps private.
std::filesystem::path update_download_folder() {
    // A relative XDG_CACHE_HOME is ignored, because it would make the folder depend on the working
    // directory. With "/home/u/.cache" the result is "/home/u/.cache/com.halvorn.app/updates".
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return std::filesystem::path(cache) / "com.halvorn.app" / "updates";
    }
    const char* home = std::getenv("HOME");
    // An unset or empty HOME gives "/tmp/.cache/com.halvorn.app/updates".
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".cache" /
           "com.halvorn.app" / "updates";
}

std::shared_ptr<velmora::platform::LinuxUpdateService> make_update_service(
    const velmora::app::ReleaseSettings& release) {
    velmora::platform::UpdateServiceSettings settings;
    settings.endpoint = release.update_endpoint;
    settings.public_key = release.update_public_key;
    settings.current_version = release.version;
    // The install folder stays an empty path when either the running executable or its install
    // prefix cannot be determined.
    if (const auto executable = velmora::platform::running_executable()) {
        settings.install_folder =
            velmora::platform::install_prefix_of(*executable).value_or(std::filesystem::path());
    }
    settings.download_folder = update_download_folder();
    settings.allow_loopback_http = release.allow_loopback_http;
    return velmora::platform::make_update_service(std::move(settings));
}

// The one place that picks back-ends and wires the subsystems together.
int run_program(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Options are applied before any back-end starts, so a refused command line ends the program
    // with nothing to shut down.
    auto release = velmora::app::apply_release_options(velmora::app::release_settings(), arguments);
    if (!release) {
        std::cerr << "velmora: " << release.error() << '\n';
        // Exit code 2 marks a refused command line, while 1 is returned below for a failed
        // relaunch.
        return 2;
    }
    velmora::app::RunOptions options;
    options.working_directory = std::filesystem::current_path();
    // The lambda keeps its own copy of the settings, so building the context does not depend on
    // this function's local variable.
    options.build_context = [release = *release] {
        return velmora::app::build_app_context(release);
    };
    // The options hold only a pointer to this host, so it has to stay alive until run returns.
    velmora::shell::gtk::GtkShellHost host;
    options.host = &host;
    // Text insertion over AT-SPI2, through the accessibility helper beside this program (a test
    // variant may name another).
    auto atspi = velmora::platform::atspi::start_atspi_backend(
        release->accessibility_helper.empty()
            ? velmora::platform::atspi::helper_beside_this_program()
            : std::filesystem::path(release->accessibility_helper));
    // The services share the one automation and keyboard back-end started above, whose shut_down
    // is called again in stop_text_insertion.
    const auto text_insertion = velmora::text_insertion::make_text_insertion_services(
        atspi.automation, atspi.keyboard, velmora::real_clock());
    // Capture devices from the PulseAudio (or PipeWire pulse) server.
    const auto audio_endpoints = velmora::platform::pulse::make_pulse_audio_endpoints();
    // Both captures are copies, so the callback stays usable whatever happens to the local
    // handles.
    options.register_commands = [text_insertion,
                                 audio_endpoints](velmora::shell::CommandRegistry& registry) {
        velmora::app::register_window_commands(registry, velmora::real_clock());
        velmora::text_insertion::register_text_insertion_commands(registry, text_insertion);
        velmora::account::AccountServices account;
        // One protection object serves the account commands and the dictation token source. A
        // session key it has remembered for one of them is therefore known to the other, without a
        // second question to the key store.
        const auto protection = velmora::platform::make_user_data_protection();
        account.protection = protection;
        account.machine_id = std::make_shared<velmora::platform::FileMachineId>();
        account.backend_base_url = velmora::api::backend_base_url;
        account.microphone = velmora::audio::apply_microphone_setting;
        velmora::account::register_account_commands(registry, std::move(account));
        velmora::api::DictationServices dictation;
        // This source gets its own SessionStore over the shared protection, so it reads the
        // session as stored and not a copy held by the account commands.
        dictation.access.sessions = std::make_shared<StoredSessionToken>(protection);
        dictation.converter = velmora::platform::gstreamer::make_gstreamer_recording_converter();
        velmora::api::register_api_commands(registry, std::move(dictation));
        velmora::audio::register_microphone_commands(registry,
                                                     {audio_endpoints, &velmora::real_clock()});
        velmora::update::register_update_commands(registry, velmora::real_clock());
    };
    auto services = std::make_shared<velmora::app::StartupServices>();
    // Only a failure is passed on from the placement; success is reported without further detail.
    services->position_overlay = [](velmora::shell::Shell& app) -> velmora::shell::Result<void> {
        auto placed = velmora::app::position_window_at_bottom(app);
        if (!placed)
            return std::unexpected(placed.error());
        return {};
    };
    // This is the same monitor that stop_text_insertion stops, held here by a copy of its handle.
    services->start_focus_monitor = [monitor = text_insertion.monitor](velmora::shell::Shell&) {
        velmora::text_insertion::start_uia_monitoring(*monitor);
    };
    // The helper's waits first: the monitor's pass may be in one.
    services->stop_text_insertion = [monitor = text_insertion.monitor,
                                     shut_down = atspi.shut_down] {
        // The back-end may come without a shut_down function, and then only the monitor is
        // stopped.
        if (shut_down) {
            shut_down();
        }
        monitor->stop();
    };
    services->audio_endpoints = audio_endpoints;
    services->clock = &velmora::real_clock();
    // The handle is kept here as well as in the services, because the relaunch after the run must
    // ask the same object that handled the update.
    const auto update_service = make_update_service(*release);
    services->update_service = update_service;
    options.services = services;
    // The relaunch check has to come after this call, since a new version taking over the process
    // earlier would cut the running application short.
    const int status = velmora::app::run(options);
    // After an installed update the new version takes this process's place.
    if (auto relaunched = update_service->exec_relaunch_if_scheduled({argv, std::size_t(argc)});
        !relaunched) {
        std::cerr << "velmora: the updated version could not be started: " << relaunched.error()
                  << '\n';
        // A failed relaunch replaces the run's own status, so even a run that ended with 0 exits
        // with 1.
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The back-ends and services are locals of run_program, so their destructors have run by the
    // time the line below is logged.
    const int status = run_program(argc, argv);
    // The last of the shutdown's timed log lines: what follows is the process's own exit.
    velmora::logging::logger("velmora_lib")
        ->debug("Shutdown: every part of the program is released");
    return status;
}
