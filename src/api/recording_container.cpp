/*
 * Recognises a recording's container from its first bytes and settles which bytes are uploaded.
 * WebM passes through untouched, and anything else goes through the converter, whose output is put
 * to the same signature test before it is accepted. When the recorded time is known, the playing
 * time is compared with it first, but only for the log: a short recording is still uploaded.
 */
#include "api/recording_container.h"

#include <algorithm>
#include <array>

#include "common/logging.h"

namespace velmora::api {

namespace {

constexpr std::array<std::uint8_t, 4> kEbmlMagic{0x1A, 0x45, 0xDF, 0xA3};
constexpr std::array<std::uint8_t, 4> kFtyp{'f', 't', 'y', 'p'};

constexpr std::string_view kRefusal = "Audio data is not a recording that can be converted to WebM";

std::string refusal(std::string_view reason) {
    return std::string(kRefusal) + ": " + std::string(reason);
}

// The capture opens and the encoder looks ahead after the recorder is started: a recording
// plays up to this much less than the page recorded without anything said being lost. A lost
// end is a fragment of a second or more.
constexpr double kStartAllowance = 0.5;

// Tells three cases apart: playing time unknown (no converter, or one that cannot read it), end
// missing, and complete. None of them changes what the caller does next.
void log_length(RecordingConverter* converter, std::span<const std::uint8_t> audio,
                RecordingContainer container, std::chrono::milliseconds recorded) {
    const auto log = logging::logger("velmora_lib::api");
    const double recorded_seconds = static_cast<double>(recorded.count()) / 1000.0;
    const auto played =
        converter != nullptr ? converter->playing_seconds(audio, container) : std::nullopt;
    if (!played) {
        log->info("🎛️ Recording of {:.1f} s recorded; how long it plays is not known",
                  recorded_seconds);
        return;
    }
    if (const double missing = missing_seconds(*played, recorded); missing > 0) {
        log->warn(
            "⚠️ Recording plays {:.1f} s of the {:.1f} s recorded: {:.1f} s missing at its end",
            *played, recorded_seconds, missing);
        return;
    }
    log->info("🎛️ Recording plays {:.1f} s of the {:.1f} s recorded", *played,
              recorded_seconds);
}

}  // namespace

RecordingContainer detect_recording_container(std::span<const std::uint8_t> audio) {
    // The size test comes first, because the comparison reads four bytes whatever the span holds.
    if (audio.size() >= kEbmlMagic.size() &&
        std::equal(kEbmlMagic.begin(), kEbmlMagic.end(), audio.begin())) {
        return RecordingContainer::WebM;
    }
    // An MP4 file opens with its ftyp box: a 32-bit big-endian size, "ftyp", a major brand and
    // a minor version. A size below those 16 bytes cannot be one.
    if (audio.size() >= 12 && std::equal(kFtyp.begin(), kFtyp.end(), audio.begin() + 4)) {
        const std::uint32_t size = (std::uint32_t{audio[0]} << 24) |
                                   (std::uint32_t{audio[1]} << 16) |
                                   (std::uint32_t{audio[2]} << 8) | std::uint32_t{audio[3]};
        // The bytes 00 00 00 1C make 28 and pass; 00 00 00 08 make 8 and leave the container
        // unknown.
        if (size >= 16) {
            return RecordingContainer::Mp4;
        }
    }
    return RecordingContainer::Unknown;
}

double missing_seconds(double played, std::chrono::milliseconds recorded) {
    const double missing = static_cast<double>(recorded.count()) / 1000.0 - played;
    // For 10 seconds recorded, 9.7 played lacks 0.3 and counts as complete, while 8 played gives
    // 2.0. Past the allowance the whole gap is returned, not just the part beyond it.
    return missing > kStartAllowance ? missing : 0.0;
}

// The returned span views either the caller's audio or the converted buffer, so both must stay
// alive and unchanged while it is used.
std::expected<std::span<const std::uint8_t>, std::string> recording_for_upload(
    RecordingConverter* converter, std::span<const std::uint8_t> audio,
    std::vector<std::uint8_t>& converted, std::optional<std::chrono::milliseconds> recorded) {
    const auto container = detect_recording_container(audio);
    if (recorded && !audio.empty()) {
        log_length(converter, audio, container, *recorded);
    }
    if (audio.empty() || container == RecordingContainer::WebM) {
        return audio;
    }
    if (converter == nullptr) {
        return std::unexpected(refusal("no converter is available"));
    }
    // A recording of unknown container is tried too; the converter decides whether it can read it.
    auto webm = converter->to_webm(audio, container);
    if (!webm) {
        return std::unexpected(refusal(webm.error()));
    }
    // Stored before the test below, so the buffer is overwritten even when the result is then
    // refused.
    converted = std::move(*webm);
    if (detect_recording_container(converted) != RecordingContainer::WebM) {
        return std::unexpected(refusal("the converter did not produce WebM"));
    }
    logging::logger("velmora_lib::api")
        ->info("🎛️ Recording converted to WebM: {} bytes from {} bytes of {}",
               converted.size(), audio.size(),
               container == RecordingContainer::Mp4 ? "MP4" : "unknown container");
    return std::span<const std::uint8_t>(converted);
}

}  // namespace velmora::api
