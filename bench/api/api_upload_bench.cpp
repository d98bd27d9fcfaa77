// Upload of a 25 MiB recording through transcribe_audio_unified against `curl -F` of the same
// bytes to the same fake backend on loopback. Goal: ratio of wall times <= 1.2.
#include <algorithm>
#include <cstdio>
#include <random>

#include "api/dictation_service.h"
#include "bench_support.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_shell.h"

namespace {

class SignedIn final : public velmora::api::SessionSource {
  public:
    std::expected<std::optional<std::string>, std::string> access_token(
        velmora::shell::Shell&) override {
        return std::optional<std::string>("bench-token");
    }
};

}  // namespace

int main() {
    using namespace velmora;
    constexpr int kRuns = 7;
    std::vector<std::uint8_t> audio(api::MAX_AUDIO_SIZE);
    const bench::ScratchDir scratch;
    std::mt19937 random(7);
    for (auto& byte : audio) {
        byte = static_cast<std::uint8_t>(random());
    }
    // A WebM recording as the page sends it: uploaded as it is, with no conversion.
    const std::uint8_t webm_signature[] = {0x1A, 0x45, 0xDF, 0xA3};
    std::copy(std::begin(webm_signature), std::end(webm_signature), audio.begin());
    const auto file = scratch.path() / "audio.webm";
    bench::write_file(file, std::string(audio.begin(), audio.end()));

    fakes::FakeBackend backend;
    backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
    fakes::FakeShell app;
    api::DictationServices services;
    services.access.sessions = std::make_shared<SignedIn>();
    services.access.base_url = [&] { return backend.url(); };

    const double ours = bench::median_ms(kRuns, [&] {
        if (!api::transcribe_unified(services, app, audio)) {
            std::fprintf(stderr, "transcription failed\n");
            std::exit(1);
        }
    });
    const std::string curl =
        "curl -sS -o /dev/null -H 'Authorization: Bearer bench-token' -F 'audio=@" + file.string() +
        ";type=audio/webm;filename=audio.webm' " + backend.url() + "/api/transcribe";
    const double theirs = bench::median_ms(kRuns, [&] { bench::run_or_die(curl); });
    std::printf(
        "upload 25 MiB: transcribe_audio_unified %.1f ms, curl -F %.1f ms, ratio %.2f (goal <= "
        "1.2)\n",
        ours, theirs, ours / theirs);
    return 0;
}
