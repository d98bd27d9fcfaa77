#pragma once

// What the update subsystem tells the page: the check's outcome, the progress of a check or an
// installation, and the details of a failed check.

#include <optional>
#include <string>

#include "common/json.h"
#include "update/update_error.h"

namespace velmora::update {

struct UpdateInfo {
    bool available = false;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> download_url;
    std::optional<std::string> release_notes;

    bool operator==(const UpdateInfo&) const = default;
};

// The not-found form: the running version and nothing offered.
UpdateInfo no_update_info(std::string current_version);

enum class UpdateStageKind { Checking, Downloading, Installing, Restarting, Complete, Error };

struct UpdateStage {
    explicit UpdateStage(UpdateStageKind stage_kind = UpdateStageKind::Checking,
                         std::string error = {})
        : kind(stage_kind), error_text(std::move(error)) {}
    static UpdateStage error(std::string text) {
        return UpdateStage(UpdateStageKind::Error, std::move(text));
    }

    UpdateStageKind kind;
    std::string error_text;  // for Error only

    bool operator==(const UpdateStage&) const = default;
};

struct UpdateProgressEvent {
    UpdateStage stage;
    double progress = 0;
    std::string message;
};

// Records keep their declared key order; every key is written, absent values as null.
json::OrderedJson update_info_json(const UpdateInfo& info);
// "Checking" ... "Complete", or {"Error": text}.
json::OrderedJson update_stage_json(const UpdateStage& stage);
json::OrderedJson update_progress_json(const UpdateProgressEvent& event);

// The payload of "update-error": category, recoverable, technical_error, user_message.
json::Json update_error_payload(const UpdateError& error);

}  // namespace velmora::update
