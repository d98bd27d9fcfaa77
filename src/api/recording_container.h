#pragma once

// What a recording arrived in, and the step that makes every upload WebM. The page's recorder
// gives WebM where the engine can make it and MP4 (Opus or AAC) where it cannot, while the
// backend is sent one "audio.webm" part whatever the recorder made.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::api {

enum class RecordingContainer { WebM, Mp4, Unknown };

// By the first bytes alone: the EBML header of WebM/Matroska, or the "ftyp" box an MP4 file
// starts with. Anything shorter than a whole signature is Unknown.
RecordingContainer detect_recording_container(std::span<const std::uint8_t> audio);

// Turns a recording that is not WebM into WebM/Opus: Opus is carried over as it is, other
// codecs are encoded again. Called from several command threads at once.
class RecordingConverter {
  public:
    virtual ~RecordingConverter() = default;
    // `container` is what detect_recording_container found. The error says why, briefly.
    virtual std::expected<std::vector<std::uint8_t>, std::string> to_webm(
        std::span<const std::uint8_t> audio, RecordingContainer container) = 0;
    // How long the recording plays, in seconds, where that can be read without decoding it.
    virtual std::optional<double> playing_seconds(std::span<const std::uint8_t> /*audio*/,
                                                  RecordingContainer /*container*/) {
        return std::nullopt;
    }
};

// The bytes to upload for `audio`: the recording itself when it is WebM (or empty: the size
// checks speak about that), else the converter's WebM, kept in `converted`. A recording that
// cannot be converted is refused with an error the page shows. With `recorded` (how long the
// page recorded), a recording that plays for less is logged: its end is missing.
std::expected<std::span<const std::uint8_t>, std::string> recording_for_upload(
    RecordingConverter* converter, std::span<const std::uint8_t> audio,
    std::vector<std::uint8_t>& converted,
    std::optional<std::chrono::milliseconds> recorded = std::nullopt);

// How much of the time recorded a recording that plays `played` seconds lacks beyond what a
// capture that starts a moment late explains; zero when nothing is missing.
double missing_seconds(double played, std::chrono::milliseconds recorded);

}  // namespace velmora::api
