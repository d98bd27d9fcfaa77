#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "audio/smart_audio_manager.h"
#include "common/logging.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::audio {

inline constexpr std::string_view kNoManagerText = "SmartAudioManager not available";

// Runs `body(manager)` with the registered microphone manager; without one (never after
// start-up's setup) logs the "not found" line under `tag` and fails with the shared text.
template <typename F>
shell::CommandResult with_manager(shell::Shell& app, std::string_view tag, F&& body) {
    const auto manager = app.state().get<SmartAudioManager>();
    if (!manager) {
        logging::logger("velmora_lib")
            ->error("🎤 [{}] ❌ SmartAudioManager not found in app state", tag);
        return std::unexpected(std::string(kNoManagerText));
    }
    return std::forward<F>(body)(*manager);
}

}  // namespace velmora::audio
