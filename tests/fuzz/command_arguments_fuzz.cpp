// The decoder of a page's command arguments on any text: a page can send anything.

#include "fuzz/fuzz_driver.h"
#include "shell/command.h"
#include "support/command_definition.h"

namespace velmora::shell {
namespace {

using json::FieldType;

const auto& kRequest = test_support::kSummarizationRequest;
constexpr auto command = test_support::command_definition;

// Argument lists of the shapes the program's commands take.
const std::vector<CommandDefinition>& commands() {
    static const std::vector<CommandDefinition> kCommands = {
        command("set_recording_state", {{"recording", FieldType::Bool}}),
        command("select_microphone", {{"deviceId", FieldType::String, true}}),
        command("transcribe",
                {{"audioData", FieldType::Bytes}, {"language", FieldType::String, true}}),
        command("summarize", {{"request", FieldType::Record, false, &kRequest}}),
        command("menu", {{"items", FieldType::Any}}),
        command("place", {{"x", FieldType::I32},
                          {"y", FieldType::I32},
                          {"id", FieldType::U64},
                          {"scale", FieldType::F64, true},
                          {"names", FieldType::StringArray, true}}),
    };
    return kCommands;
}

std::expected<void, std::string> run_one(std::string_view input) {
    for (const auto& definition : commands()) {
        auto decoded = decode_arguments(definition, input);
        if (!decoded) {
            continue;
        }
        // A decoded record holds the record's fields and nothing else.
        if (definition.name == "summarize") {
            const auto& request = decoded->value("request");
            if (!request.is_object() || request.size() != 1 || !request.contains("text")) {
                return std::unexpected("a decoded record is not the record: " +
                                       json::compact(request));
            }
        }
        (void)decoded->take_bytes("audioData");
    }
    return {};
}

}  // namespace
}  // namespace velmora::shell

int main(int argc, char** argv) {
    return velmora::fuzz::run(
        argc, argv,
        {"command_arguments",
         {"\"recording\":", "\"deviceId\":", "\"audioData\":", "\"language\":", "\"request\":",
          "\"text\":", "\"items\":", "\"x\":", "\"y\":", "\"id\":", "\"scale\":", "\"names\":",
          "\"appHandle\":{}"},
         velmora::shell::run_one});
}
