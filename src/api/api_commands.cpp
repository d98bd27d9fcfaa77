/*
 * Registers the dictation commands and ties each to the function that does its work. The backend
 * commands share one immutable set of services; each call copies it, adds the program's stop
 * token, runs its request or loop on that copy, and turns the result into a JSON answer or an
 * error text. Two local helpers register the commands that differ only in name and work, while the
 * unified transcription and the conversion test are registered directly.
 */
#include "api/api_commands.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "api/backend_shutdown.h"
#include "api/cyrillic_latin.h"
#include "api/dictation_requests.h"
#include "api/recording_container.h"
#include "common/log_masking.h"
#include "common/logging.h"

namespace velmora::api {

namespace {

using shell::ArgumentSpec;
using shell::CommandContext;
using shell::CommandResult;

const ArgumentSpec kAudioData{"audioData", json::FieldType::Bytes};
// How long the page recorded, in milliseconds; the recording is held against it.
const ArgumentSpec kRecordedMs{"recordedMs", json::FieldType::U64, true};

// Anything but an unsigned number, null included, counts as no time given; 0 stays a time of zero
// milliseconds.
std::optional<std::chrono::milliseconds> recorded_time(const shell::Arguments& args) {
    const auto& value = args.value("recordedMs");
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(value.get<std::uint64_t>());
}
const ArgumentSpec kSummaryRequest{"request", json::FieldType::Record, false,
                                   &summarization_request_spec()};

template <typename Record>
CommandResult answer(std::expected<Record, std::string> result) {
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    return json::Json(to_json(*result));
}

// Traces what the conversion finds in a developer's test text. The text may be a real note, so
// the trace shows lengths and counts, never letters.
json::Json test_cyrillic_conversion(const std::string& text) {
    const auto log = logging::logger("velmora_lib::api");
    log->info("🧪 TESTING CYRILLIC CONVERSION");
    log->info("Input: {}", logging::masked(text));
    // Counts the text as typed, while cyrillic_to_latin composes it first: "и" followed by U+0306
    // counts as one letter here, yet composes to "й", which the table does not hold, and so stays
    // Cyrillic.
    log->info("🔍 Detected Cyrillic characters: {}", cyrillic_characters(text).size());
    std::string converted = cyrillic_to_latin(text);
    log->info("Output: {}", logging::masked(converted));
    return converted;
}

// The services as one command uses them: its requests end when the program does.
DictationServices ending_with_program(const DictationServices& services, shell::Shell& app) {
    // The shared services are const, so the token goes into a copy that belongs to this one call.
    DictationServices bound = services;
    bound.access.stop = backend_shutdown_token(app);
    return bound;
}

}  // namespace

void register_api_commands(shell::CommandRegistry& registry, DictationServices services) {
    // The registered handlers run after this function has returned, so those that reach the
    // backend own a share of the services instead of a reference to the parameter.
    const auto shared = std::make_shared<const DictationServices>(std::move(services));
    // `run` gets the services of this call, the shell and the recording, and must return an
    // expected whose value has a to_json overload, since answer() needs both.
    const auto audio_command = [&](std::string name, auto run) {
        registry.add({std::move(name),
                      true,
                      {kAudioData},
                      shell::RunMode::Task,
                      [shared, run](CommandContext& context) -> CommandResult {
                          const auto audio = context.args.take_bytes("audioData");
                          return answer(
                              run(ending_with_program(*shared, context.app), context.app, audio));
                      }});
    };
    const auto summary_command = [&](std::string name, auto run) {
        registry.add({std::move(name),
                      true,
                      {kSummaryRequest},
                      shell::RunMode::Task,
                      [shared, run](CommandContext& context) -> CommandResult {
                          const auto request =
                              summarization_request_from(context.args.value("request"));
                          return answer(
                              run(ending_with_program(*shared, context.app), context.app, request));
                      }});
    };

    audio_command("transcribe_audio_authenticated",
                  [](const DictationServices& s, shell::Shell& app, const auto& audio) {
                      // send_transcription_request takes a span, which owns no bytes, so this
                      // buffer lives in the handler's scope until the request has ended.
                      std::vector<std::uint8_t> converted;
                      const auto upload = recording_for_upload(s.converter.get(), audio, converted);
                      if (!upload) {
                          // The type is spelled out because a lambda without a declared return
                          // type needs the same type from both returns; this is the one
                          // send_transcription_request gives.
                          return std::expected<TranscriptionResponse, std::string>(
                              std::unexpected(upload.error()));
                      }
                      // Bounded as one attempt of the loop would be.
                      BackendAccess bounded = s.access;
                      // The shorter limit wins: with five minutes in the access and a size-based
                      // limit of two, the request gets two; a size-based limit of eight would
                      // leave it at five.
                      bounded.deadline = std::min(
                          bounded.deadline, transcription_deadline(s.deadlines, upload->size()));
                      return send_transcription_request(bounded, app, *upload);
                  });
    audio_command("transcribe_audio_with_retry_authenticated",
                  [](const DictationServices& s, shell::Shell& app, const auto& audio) {
                      return transcribe_with_retry(s, app, audio, s.access.stop);
                  });
    registry.add({"transcribe_audio_unified",
                  true,
                  {kAudioData, kRecordedMs},
                  shell::RunMode::Task,
                  [shared](CommandContext& context) -> CommandResult {
                      const auto audio = context.args.take_bytes("audioData");
                      return answer(transcribe_unified(ending_with_program(*shared, context.app),
                                                       context.app, audio,
                                                       recorded_time(context.args)));
                  }});
    summary_command("summarize_text_authenticated",
                    [](const DictationServices& s, shell::Shell& app, const auto& request) {
                        return send_summarization_request(s.access, app, request);
                    });
    summary_command("summarize_text_with_retry_authenticated",
                    [](const DictationServices& s, shell::Shell& app, const auto& request) {
                        return summarize_with_retry(s, app, request, s.access.stop);
                    });
    summary_command("summarize_text_unified",
                    [](const DictationServices& s, shell::Shell& app, const auto& request) {
                        return summarize_unified(s, app, request);
                    });
    // Works on the text alone: it captures no services and needs neither a session nor the
    // backend.
    registry.add({"test_cyrillic_conversion",
                  false,
                  {{"testText", json::FieldType::String}},
                  shell::RunMode::Task,
                  [](CommandContext& context) -> CommandResult {
                      return test_cyrillic_conversion(context.args.string("testText"));
                  }});
}

}  // namespace velmora::api
