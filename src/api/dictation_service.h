#pragma once

// The retry loops around the single requests, and the unified entry points the page uses.

#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>

#include "api/backend_connection.h"
#include "api/dictation_records.h"
#include "api/transcription_lock.h"
#include "common/clock.h"

namespace velmora::api {

// 25 MiB; a recording of exactly this size is still accepted.
inline constexpr std::size_t MAX_AUDIO_SIZE = 26'214'400;

struct DictationServices {
    BackendAccess access;
    Clock* clock = &real_clock();
    TranscriptionLock* lock = &transcription_lock();
};

// Holds the transcription lock for the whole loop, checks the audio, then up to three
// attempts.
std::expected<TranscriptionResponse, std::string> transcribe_with_retry(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio,
    std::stop_token stop = {});

// Up to three attempts; no lock, no input check.
std::expected<SummarizationResponse, std::string> summarize_with_retry(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request,
    std::stop_token stop = {});

// Start line, a session check, then the loop above; without a session no loop runs.
std::expected<TranscriptionResponse, std::string> transcribe_unified(
    const DictationServices& services, shell::Shell& app, std::span<const std::uint8_t> audio);
std::expected<SummarizationResponse, std::string> summarize_unified(
    const DictationServices& services, shell::Shell& app, const SummarizationRequest& request);

}  // namespace velmora::api
