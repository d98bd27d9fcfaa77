/*
 * Keeps one status text behind a Guarded wrapper and serves it through two commands, one replacing
 * it and one returning it as JSON. A failed access becomes the command's error text.
 */
#include "app/recording_status.h"

#include <fmt/format.h>

#include "common/logging.h"

namespace velmora::app {
namespace {
auto log() {
    return logging::logger("velmora_lib");
}
}  // namespace

shell::CommandResult RecordingStatus::set(const std::string& status) {
    log()->info("Setting recording status to: {}", status);
    // The answer is built inside the access and comes back through with(): "abc" gives "Status set
    // to: abc".
    auto answer = text_.with([&](std::string& text) {
        text = status;
        log()->info("Recording status updated to: {}", status);
        return fmt::format("Status set to: {}", status);
    });
    if (!answer) {
        log()->error("Failed to set recording status: {}", answer.error());
        return std::unexpected(fmt::format("Failed to set status: {}", answer.error()));
    }
    return json::Json(*answer);
}

shell::CommandResult RecordingStatus::get() {
    // The lambda returns by value, so the JSON below is made from a copy and no reference to the
    // guarded text leaves the access.
    auto text = text_.with([](std::string& current) { return current; });
    if (!text) {
        log()->error("Failed to get recording status: {}", text.error());
        return std::unexpected(fmt::format("Failed to get status: {}", text.error()));
    }
    return json::Json(*text);
}

void register_recording_status_commands(shell::CommandRegistry& registry,
                                        std::shared_ptr<RecordingStatus> status) {
    // Both handlers capture the shared_ptr by value and so keep the object alive. run() gives the
    // same object to PageLossRecovery, whose messages therefore reach get_recording_status.
    registry.add({"set_recording_status",
                  false,
                  {{"status", json::FieldType::String}},
                  shell::RunMode::Task,
                  [status](shell::CommandContext& call) {
                      return status->set(call.args.string("status"));
                  }});
    registry.add(
        {"get_recording_status", false, {}, shell::RunMode::Task, [status](shell::CommandContext&) {
             return status->get();
         }});
}

}  // namespace velmora::app
