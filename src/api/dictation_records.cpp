/*
 * Describes the dictation records and moves them between structs and JSON. A reply body is read
 * against its description before its fields are taken out, and the reader's message is returned if
 * that fails; outgoing records are built key by key from the struct.
 */
#include "api/dictation_records.h"

namespace velmora::api {

const json::RecordSpec& transcription_response_spec() {
    static const json::RecordSpec shape{"struct TranscriptionResponse", {{"text"}}};
    return shape;
}

const json::RecordSpec& summarization_request_spec() {
    // A local static is built on first use, so it is ready even when kSummaryRequest takes its
    // address while the program's globals are still being set up.
    static const json::RecordSpec shape{"struct SummarizationRequest", {{"text"}}};
    return shape;
}

const json::RecordSpec& summarization_response_spec() {
    static const json::RecordSpec shape{"struct SummarizationResponse",
                                        {{"anamneza"}, {"klinickiNalaz"}, {"predlogTerapije"}}};
    return shape;
}

std::expected<TranscriptionResponse, std::string> read_transcription_response(
    std::string_view body) {
    auto record = json::read_record(body, transcription_response_spec());
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    return TranscriptionResponse{(*record)["text"].get<std::string>()};
}

std::expected<SummarizationResponse, std::string> read_summarization_response(
    std::string_view body) {
    auto record = json::read_record(body, summarization_response_spec());
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    // Filled by position, and all three are strings: a changed order would still compile but put
    // the texts in the wrong sections.
    return SummarizationResponse{(*record)["anamneza"].get<std::string>(),
                                 (*record)["klinickiNalaz"].get<std::string>(),
                                 (*record)["predlogTerapije"].get<std::string>()};
}

SummarizationRequest summarization_request_from(const json::Json& value) {
    return SummarizationRequest{value.at("text").get<std::string>()};
}

json::OrderedJson to_json(const TranscriptionResponse& record) {
    return json::OrderedJson{{"text", record.text}};
}

json::OrderedJson to_json(const SummarizationRequest& record) {
    return json::OrderedJson{{"text", record.text}};
}

json::OrderedJson to_json(const SummarizationResponse& record) {
    // The keys keep the order of these assignments, which is therefore their order in the JSON
    // text.
    json::OrderedJson out = json::OrderedJson::object();
    out["anamneza"] = record.anamneza;
    out["klinickiNalaz"] = record.klinicki_nalaz;
    out["predlogTerapije"] = record.predlog_terapije;
    return out;
}

}  // namespace velmora::api
