#pragma once

// The three records a dictation carries between the page, the program and the backend.

#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_record.h"

namespace velmora::api {

struct TranscriptionResponse {
    std::string text;
    bool operator==(const TranscriptionResponse&) const = default;
};

struct SummarizationRequest {
    std::string text;
    bool operator==(const SummarizationRequest&) const = default;
};

struct SummarizationResponse {
    std::string anamneza;
    std::string klinicki_nalaz;
    std::string predlog_terapije;
    bool operator==(const SummarizationResponse&) const = default;
};

const json::RecordSpec& transcription_response_spec();
const json::RecordSpec& summarization_request_spec();
const json::RecordSpec& summarization_response_spec();

// Reply bodies: the whole body is one record; the reader's message on failure.
std::expected<TranscriptionResponse, std::string> read_transcription_response(
    std::string_view body);
std::expected<SummarizationResponse, std::string> read_summarization_response(
    std::string_view body);

// The `request` argument, already checked against its record description by the command layer.
SummarizationRequest summarization_request_from(const json::Json& value);

// Keys in field order; compact() of these is the wire and answer form.
json::OrderedJson to_json(const TranscriptionResponse& record);
json::OrderedJson to_json(const SummarizationRequest& record);
json::OrderedJson to_json(const SummarizationResponse& record);

}  // namespace velmora::api
