#include "api/dictation_service.h"

#include <fmt/format.h>

#include <optional>

#include "api/dictation_requests.h"
#include "api/retry_loop.h"
#include "common/logging.h"

namespace velmora::api {

namespace {

// Runs the loop over one request kind, keeping the last success.
template <typename Reply, typename Send>
std::expected<Reply, std::string> retry(const RetryWording& wording,
                                        const DictationServices& services, Send send,
                                        std::stop_token stop) {
    std::optional<Reply> result;
    auto loop = run_retry_loop(
        wording, *services.clock,
        [&]() -> std::expected<void, std::string> {
            auto reply = send();
            if (!reply) {
                return std::unexpected(std::move(reply.error()));
            }
            result = std::move(*reply);
            return {};
        },
        std::move(stop));
    if (!loop) {
        return std::unexpected(std::move(loop.error()));
    }
    return std::move(*result);
}

// The unified commands decide on the session only; each attempt loads it again.
std::expected<void, std::string> require_session(const DictationServices& services,
                                                 shell::Shell& app) {
    const auto token = authorise(services.access, app);
    if (!token) {
        return std::unexpected(token.error());
    }
    logging::logger("velmora_lib::api")
        ->info("🔐 User is authenticated, using authenticated endpoint");
    return {};
}

}  // namespace

std::expected<TranscriptionResponse, std::string> transcribe_with_retry(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::stop_token stop) {
    const auto held = services.lock->acquire(stop);
    if (!held) {
        return std::unexpected(std::string("Transcription cancelled"));
    }
    if (audio.empty()) {
        return std::unexpected(std::string("Audio data is empty"));
    }
    if (audio.size() > MAX_AUDIO_SIZE) {
        return std::unexpected(
            fmt::format("Audio data too large: {} bytes (max 25MB)", audio.size()));
    }
    return retry<TranscriptionResponse>(
        kTranscriptionWording, services,
        [&] { return send_transcription_request(services.access, app, audio); }, stop);
}

std::expected<SummarizationResponse, std::string> summarize_with_retry(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request,
    std::stop_token stop) {
    return retry<SummarizationResponse>(
        kSummarizationWording, services,
        [&] { return send_summarization_request(services.access, app, request); }, std::move(stop));
}

std::expected<TranscriptionResponse, std::string> transcribe_unified(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio) {
    logging::logger("velmora_lib::api")->info("🎤 Starting unified transcription...");
    if (auto session = require_session(services, app); !session) {
        return std::unexpected(std::move(session.error()));
    }
    return transcribe_with_retry(services, app, audio);
}

std::expected<SummarizationResponse, std::string> summarize_unified(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request) {
    logging::logger("velmora_lib::api")->info("🧠 Starting unified summarization...");
    if (auto session = require_session(services, app); !session) {
        return std::unexpected(std::move(session.error()));
    }
    return summarize_with_retry(services, app, request);
}

}  // namespace velmora::api
