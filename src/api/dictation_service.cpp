/*
 * Runs dictation requests under a retry loop and puts a session check in front of the unified
 * entry points. A unified call checks the session, then hands over to the matching retrying
 * function with the stop token of the services' access. Transcription also takes the lock, checks
 * the size and settles the bytes to upload before its loop starts, while summarization goes
 * straight to the loop. Both share one template that narrows each request to the time left and
 * hands back the successful reply.
 */
#include "api/dictation_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "api/dictation_requests.h"
#include "api/retry_loop.h"
#include "common/logging.h"

namespace velmora::api {

namespace {

// Runs the loop over one request kind, keeping the last success. Each attempt's request ends
// by the time the loop's deadline leaves.
template <typename Reply, typename Send>
std::expected<Reply, std::string> retry(const RetryWording& wording,
                                        const DictationServices& services,
                                        std::chrono::milliseconds deadline, Send send,
                                        std::stop_token stop) {
    // Declared outside the loop because an attempt reports only success or an error; the reply
    // itself waits here until the loop is over.
    std::optional<Reply> result;
    auto loop = run_retry_loop(
        wording, *services.clock, deadline,
        [&](std::chrono::milliseconds time_left) -> std::expected<void, std::string> {
            BackendAccess bounded = services.access;
            // The tighter limit wins, on a fresh copy per attempt: with 12 seconds left, a
            // 30-second request limit becomes 12, while a 5-second one stays 5.
            bounded.deadline = std::min(bounded.deadline, time_left);
            auto reply = send(bounded);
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
    // The loop succeeds only after an attempt did, and that attempt filled the result, so it holds
    // a value here.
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

std::chrono::milliseconds transcription_deadline(const LoopDeadlines& deadlines,
                                                 std::size_t audio_bytes) {
    // Keeps the division below defined when the setting is zero.
    const auto per_second = std::max<std::size_t>(1, deadlines.audio_bytes_per_second);
    // Clamped before it becomes a duration, so no recording's size can overflow the sum.
    const auto ceiling_seconds = static_cast<std::size_t>(
        std::chrono::ceil<std::chrono::seconds>(deadlines.transcription_ceiling).count());
    const std::chrono::seconds allowance(
        static_cast<std::int64_t>(std::min(audio_bytes / per_second, ceiling_seconds)));
    // With the defaults, 819,200 bytes give 100 seconds and a deadline of 130; 26,214,400 bytes
    // would give 3,200, are clamped to 300, and the total of 330 is cut to 300.
    return std::min(deadlines.transcription_ceiling, deadlines.transcription_base + allowance);
}

std::expected<TranscriptionResponse, std::string> transcribe_with_retry(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::stop_token stop, std::optional<std::chrono::milliseconds> recorded) {
    // Taken before the checks and held until return, so the conversion and the retries stay inside
    // one turn. Time spent queueing does not count against the deadline, which starts with the
    // loop.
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
    // Must outlive the loop: after a conversion the upload is only a view into this buffer, and
    // each attempt reads it again.
    std::vector<std::uint8_t> converted;
    const auto upload = recording_for_upload(services.converter.get(), audio, converted, recorded);
    if (!upload) {
        return std::unexpected(upload.error());
    }
    // The deadline follows the bytes to be sent, so after a conversion the size of the WebM
    // counts, not that of the recording received.
    return retry<TranscriptionResponse>(
        kTranscriptionWording, services, transcription_deadline(services.deadlines, upload->size()),
        [&](const BackendAccess& access) {
            return send_transcription_request(access, app, *upload);
        },
        stop);
}

std::expected<SummarizationResponse, std::string> summarize_with_retry(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request,
    std::stop_token stop) {
    return retry<SummarizationResponse>(
        kSummarizationWording, services, services.deadlines.summary,
        [&](const BackendAccess& access) {
            return send_summarization_request(access, app, request);
        },
        std::move(stop));
}

std::expected<TranscriptionResponse, std::string> transcribe_unified(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::optional<std::chrono::milliseconds> recorded) {
    logging::logger("velmora_lib::api")->info("🎤 Starting unified transcription...");
    // Checked before the lock, so a call without a session does not join the queue.
    if (auto session = require_session(services, app); !session) {
        return std::unexpected(std::move(session.error()));
    }
    return transcribe_with_retry(services, app, audio, services.access.stop, recorded);
}

std::expected<SummarizationResponse, std::string> summarize_unified(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request) {
    logging::logger("velmora_lib::api")->info("🧠 Starting unified summarization...");
    if (auto session = require_session(services, app); !session) {
        return std::unexpected(std::move(session.error()));
    }
    return summarize_with_retry(services, app, request, services.access.stop);
}

}  // namespace velmora::api
