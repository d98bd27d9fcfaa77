// Peak memory of decoding a 25 MiB `audioData` argument through the command layer, above the
// process that already holds the argument text. Goal: <= 3 x the audio size.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "api/dictation_service.h"
#include "shell/command.h"

namespace {

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

}  // namespace

int main() {
    using namespace velmora;
    std::mt19937 random(7);
    std::string arguments = "{\"audioData\":[";
    arguments.reserve(api::MAX_AUDIO_SIZE * 4 + 32);
    for (std::size_t i = 0; i < api::MAX_AUDIO_SIZE; ++i) {
        if (i != 0) {
            arguments += ',';
        }
        arguments += std::to_string(random() & 0xFF);
    }
    arguments += "]}";

    shell::CommandDefinition definition;
    definition.name = "transcribe_audio_unified";
    definition.arguments = {{"audioData", json::FieldType::Bytes}};
    // Start the peak count from here: the text is what the page already sent.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = status_kib("VmRSS:");
    const auto started = std::chrono::steady_clock::now();
    auto decoded = shell::decode_arguments(definition, arguments);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    const long peak = status_kib("VmHWM:");
    if (!decoded || decoded->take_bytes("audioData").size() != api::MAX_AUDIO_SIZE) {
        std::fprintf(stderr, "decode failed\n");
        return 1;
    }
    const double audio_mib = api::MAX_AUDIO_SIZE / 1048576.0;
    const double above_mib = (peak - before) / 1024.0;
    std::printf(
        "decode 25 MiB audioData (argument text %.1f MiB): peak %.1f MiB above idle = %.2f x audio "
        "(goal <= 3), %.0f ms\n",
        arguments.size() / 1048576.0, above_mib, above_mib / audio_mib, took.count());
    return 0;
}
