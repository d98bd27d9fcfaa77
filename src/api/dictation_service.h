#pragma once

// The retry loops around the single requests, and the unified entry points the page uses.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "api/backend_connection.h"
#include "api/dictation_records.h"
#include "api/recording_container.h"
#include "api/transcription_lock.h"
#include "common/clock.h"

namespace velmora::api {

// 25 MiB; a recording of exactly this size is still accepted.
inline constexpr std::size_t MAX_AUDIO_SIZE = 26'214'400;

// How long a whole retry loop may run, its attempts and waits included.
struct LoopDeadlines {
    // A transcription gets a base plus a second per so many bytes of audio (a second per second
    // of speech at 64 kbit/s), never more than the ceiling, so that a server that accepts and
    // never answers holds the transcription lock no longer than that.
    std::chrono::milliseconds transcription_base{std::chrono::seconds(30)};
    std::size_t audio_bytes_per_second = 8192;
    std::chrono::milliseconds transcription_ceiling{std::chrono::minutes(5)};
    std::chrono::milliseconds summary{std::chrono::minutes(5)};
};

// The deadline of a transcription of `audio_bytes` of audio.
std::chrono::milliseconds transcription_deadline(const LoopDeadlines& deadlines,
                                                 std::size_t audio_bytes);

struct DictationServices {
    BackendAccess access;
    Clock* clock = &real_clock();
    TranscriptionLock* lock = &transcription_lock();
    LoopDeadlines deadlines;
    // Makes WebM of recordings that are not; without one only WebM recordings are sent.
    std::shared_ptr<RecordingConverter> converter;
};

// Holds the transcription lock for the whole loop, checks the audio, makes WebM of it once,
// then up to three attempts, all ending by the audio's transcription deadline. `recorded` is how
// long the page recorded, when it says.
std::expected<TranscriptionResponse, std::string> transcribe_with_retry(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::stop_token stop = {}, std::optional<std::chrono::milliseconds> recorded = std::nullopt);

// Up to three attempts within the summary deadline; no lock, no input check.
std::expected<SummarizationResponse, std::string> summarize_with_retry(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request,
    std::stop_token stop = {});

// Start line, a session check, then the loop above; without a session no loop runs.
std::expected<TranscriptionResponse, std::string> transcribe_unified(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::optional<std::chrono::milliseconds> recorded = std::nullopt);
std::expected<SummarizationResponse, std::string> summarize_unified(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request);

}  // namespace velmora::api
