/*
 * Sends one transcription or summary request and runs the script conversion on the record it gets
 * back. Both take the same path: authorised_post loads the token and fills in address and limits,
 * the sender adds its file or JSON body, and exchange_record sends it and reads the reply. An
 * error at one step returns at once, so the conversion sees only a record that was read in full.
 */
#include "api/dictation_requests.h"

#include "api/cyrillic_latin.h"
#include "http/request_address.h"

namespace velmora::api {

namespace {

// The session is loaded first: without a token nothing is built or sent.
std::expected<http::Request, std::string> authorised_post(const BackendAccess& access,
                                                          shell::Shell& app,
                                                          std::string_view path) {
    const auto token = authorise(access, app);
    if (!token) {
        return std::unexpected(token.error());
    }
    http::Request request;
    request.method = "POST";
    // base_url is called for every request, so with the default function a changed BACKEND_URL
    // counts from the next one.
    request.url = http::request_address(access.base_url(), path);
    request.headers.push_back({"Authorization", "Bearer " + *token});
    request.connect_timeout = access.connect_timeout;
    request.low_speed_bytes_per_second = access.low_speed_bytes_per_second;
    request.low_speed_window = access.low_speed_window;
    request.deadline = access.deadline;
    request.stop = access.stop;
    return request;
}

// Sends the request and reads a 2xx reply's body as the record.
template <typename Reply>
std::expected<Reply, std::string> exchange_record(
    const http::Request& request, std::expected<Reply, std::string> (*read)(std::string_view)) {
    const auto body = exchange(request);
    if (!body) {
        return std::unexpected(body.error());
    }
    auto reply = read(*body);
    if (!reply) {
        // The same prefix as exchange uses for a 2xx body that broke off, so both read as a parse
        // failure.
        return std::unexpected("Failed to parse response: " + reply.error());
    }
    return reply;
}

}  // namespace

std::expected<TranscriptionResponse, std::string> send_transcription_request(
    const BackendAccess& access, shell::Shell& app, std::span<const std::uint8_t> audio) {
    auto request = authorised_post(access, app, "/api/transcribe");
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    // The bytes are announced as WebM without being looked at here, so their format is the
    // caller's matter.
    request->file = http::FilePart{"audio", "audio.webm", "audio/webm", audio};
    auto reply = exchange_record(*request, read_transcription_response);
    if (reply) {
        // "Љубав" becomes "Ljubav": one Cyrillic letter may turn into two Latin ones.
        reply->text = cyrillic_to_latin(reply->text);
    }
    return reply;
}

std::expected<SummarizationResponse, std::string> send_summarization_request(
    const BackendAccess& access, shell::Shell& app, const SummarizationRequest& summary_request) {
    auto request = authorised_post(access, app, "/api/summarize");
    if (!request) {
        return std::unexpected(std::move(request.error()));
    }
    request->headers.push_back({"Content-Type", "application/json"});
    request->body = json::compact(to_json(summary_request));
    auto reply = exchange_record(*request, read_summarization_response);
    if (!reply) {
        return reply;
    }
    return validate_summary_script(std::move(*reply));
}

}  // namespace velmora::api
