/*
 * Builds the JSON the page receives about updates: check results, progress and error details.
 * Progress records nest the stage form, and error payloads combine the classifier's category and
 * recoverability with the user's sentence. The functions share no state and write nothing; sending
 * is left to the callers.
 */
#include "update/update_records.h"

#include <array>
#include <string_view>

#include "update/update_user_message.h"

namespace velmora::update {
namespace {

json::OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? json::OrderedJson(*text) : json::OrderedJson(nullptr);
}

// Indexed by the number of UpdateStageKind, so the order must follow the enum. Error comes last
// there and has no entry: its index 5 would lie past the end.
constexpr std::array<std::string_view, 5> kPlainStages = {"Checking", "Downloading", "Installing",
                                                          "Restarting", "Complete"};

}  // namespace

// The other fields keep their defaults, so the page gets available false and null for version,
// address and notes.
UpdateInfo no_update_info(std::string current_version) {
    UpdateInfo info;
    info.current_version = std::move(current_version);
    return info;
}

json::OrderedJson update_info_json(const UpdateInfo& info) {
    json::OrderedJson record = json::OrderedJson::object();
    record["available"] = info.available;
    record["current_version"] = info.current_version;
    record["latest_version"] = optional_text(info.latest_version);
    record["download_url"] = optional_text(info.download_url);
    record["release_notes"] = optional_text(info.release_notes);
    return record;
}

json::OrderedJson update_stage_json(const UpdateStage& stage) {
    // Handled before the table lookup. A stage with error text "timeout" becomes {"Error":
    // "timeout"}, while Installing becomes the plain string "Installing".
    if (stage.kind == UpdateStageKind::Error) {
        json::OrderedJson error = json::OrderedJson::object();
        error["Error"] = stage.error_text;
        return error;
    }
    return json::OrderedJson(std::string(kPlainStages[static_cast<std::size_t>(stage.kind)]));
}

json::OrderedJson update_progress_json(const UpdateProgressEvent& event) {
    json::OrderedJson record = json::OrderedJson::object();
    record["stage"] = update_stage_json(event.stage);
    record["progress"] = event.progress;
    record["message"] = event.message;
    return record;
}

json::Json update_error_payload(const UpdateError& error) {
    json::Json payload = json::Json::object();
    payload["technical_error"] = error.display();
    payload["user_message"] = update_error_user_message(error);
    payload["category"] = std::string(category_name(error.kind));
    payload["recoverable"] = is_recoverable(error.kind);
    return payload;
}

}  // namespace velmora::update
