#pragma once

// The two single exchanges with the backend that do the dictation work. No input checks, no
// retries, no lock, no log lines: the loops around them do that.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "api/backend_connection.h"
#include "api/dictation_records.h"

namespace velmora::api {

// Uploads the recording to "/api/transcribe"; the transcript comes back in Latin script.
std::expected<TranscriptionResponse, std::string> send_transcription_request(
    const BackendAccess& access, shell::Shell& app, std::span<const std::uint8_t> audio);

// Sends the text to "/api/summarize"; the sections come back in Latin script.
std::expected<SummarizationResponse, std::string> send_summarization_request(
    const BackendAccess& access, shell::Shell& app, const SummarizationRequest& request);

}  // namespace velmora::api
