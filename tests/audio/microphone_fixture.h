#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_priority_engine.h"
#include "audio/smart_audio_manager.h"
#include "common/clock.h"
#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "fakes/fake_audio_endpoints.h"
#include "fakes/fake_shell.h"

namespace velmora::audio::testing {

// A built-in array (the default) and a USB microphone that outranks it.
inline const std::vector<MicrophoneDevice> kDevices = {
    {"{builtin}", "Microphone Array (Realtek)", true}, {"{usb}", "Blue Yeti", false}};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A fake shell whose data folder lies in a temporary folder (not created up front, as on a
// first run), endpoints in memory, virtual time and a capture of the log. The manager is made
// on demand, so tests without one see the program as it runs before start-up registers it.
class MicrophoneFixture : public ::testing::Test {
  protected:
    MicrophoneFixture() { app.set_app_data_dir(data_dir()); }

    std::filesystem::path data_dir() const { return temp.path() / "data" / "com.halvorn.app"; }
    std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
    std::filesystem::path device_settings_path() const {
        return data_dir() / "device_settings.json";
    }

    // A manager registered as shared state, holding the shell handle and these devices ranked.
    std::shared_ptr<SmartAudioManager> make_manager(
        std::vector<MicrophoneDevice> devices, bool with_handle = true,
        SmartAudioManager::DeviceSettingsWriter writer = nullptr,
        SmartAudioManager::SettingsChoiceWriter settings_writer = nullptr) {
        auto manager = std::make_shared<SmartAudioManager>(endpoints, clock, std::move(writer),
                                                           std::move(settings_writer));
        auto ranked = prioritize_devices(manager->priority_engine(), std::move(devices));
        manager->change_state(
            [&](DeviceStateManager& state) { state.update_available_devices(std::move(ranked)); });
        if (with_handle) {
            manager->store_app_handle(app);
        }
        app.state().manage(manager);
        return manager;
    }

    std::vector<fakes::FakeShell::Emitted> device_changes() const {
        std::vector<fakes::FakeShell::Emitted> found;
        for (auto& emitted : app.emitted()) {
            if (emitted.event == "device-change") {
                found.push_back(emitted);
            }
        }
        return found;
    }

    testing_support::TempFolder temp;
    fakes::FakeShell app;
    std::shared_ptr<fakes::FakeAudioEndpoints> endpoints =
        std::make_shared<fakes::FakeAudioEndpoints>();
    VirtualClock clock;
    logging::LogCapture log;
};

}  // namespace velmora::audio::testing
