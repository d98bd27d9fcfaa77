// The decoder of a page's command arguments on any text, and the reader of a call posted with
// byte arrays on any body: a page can send anything.

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_driver.h"
#include "shell/bridge/page_message.h"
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

std::expected<void, std::string> decode_for_each(std::string_view arguments,
                                                 const ByteArguments& bytes) {
    for (const auto& definition : commands()) {
        auto decoded = decode_arguments(definition, arguments, bytes);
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
        // Bytes sent apart come out as they went in.
        const auto taken = decoded->take_bytes("audioData");
        if (const auto sent = bytes.find("audioData");
            sent != bytes.end() && taken != sent->second) {
            return std::unexpected(std::string("the separate bytes changed on the way"));
        }
    }
    return {};
}

// The input as a posted body: what reads must account for every byte of it.
std::expected<void, std::string> read_as_posted(std::string_view input) {
    std::size_t at = 0;
    const bridge::ReadBody read = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        const auto n = std::min(out.size(), input.size() - at);
        std::memcpy(out.data(), input.data() + at, n);
        at += n;
        return n;
    };
    auto message = bridge::read_posted_message(read);
    if (!message) {
        return {};
    }
    if (at != input.size()) {
        return std::unexpected(std::string("a posted body was read without its end"));
    }
    if (message->arguments_size() > input.size()) {
        return std::unexpected(std::string("a posted body read as more than it holds"));
    }
    return decode_for_each(message->arguments, message->bytes);
}

std::expected<void, std::string> run_one(std::string_view input) {
    if (auto decoded = decode_for_each(input, {}); !decoded) {
        return decoded;
    }
    return read_as_posted(input);
}

}  // namespace
}  // namespace velmora::shell

int main(int argc, char** argv) {
    return velmora::fuzz::run(
        argc, argv,
        {"command_arguments",
         {"\"recording\":", "\"deviceId\":", "\"audioData\":", "\"language\":", "\"request\":",
          "\"text\":", "\"items\":", "\"x\":", "\"y\":", "\"id\":", "\"scale\":", "\"names\":",
          "\"appHandle\":{}", "[24,[\"audioData\",5]]\n", "\n9\ntranscribe\n"},
         velmora::shell::run_one});
}
