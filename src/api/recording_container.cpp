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

}  // namespace

RecordingContainer detect_recording_container(std::span<const std::uint8_t> audio) {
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
        if (size >= 16) {
            return RecordingContainer::Mp4;
        }
    }
    return RecordingContainer::Unknown;
}

std::expected<std::span<const std::uint8_t>, std::string> recording_for_upload(
    RecordingConverter* converter, std::span<const std::uint8_t> audio,
    std::vector<std::uint8_t>& converted) {
    const auto container = detect_recording_container(audio);
    if (audio.empty() || container == RecordingContainer::WebM) {
        return audio;
    }
    if (converter == nullptr) {
        return std::unexpected(refusal("no converter is available"));
    }
    auto webm = converter->to_webm(audio, container);
    if (!webm) {
        return std::unexpected(refusal(webm.error()));
    }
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
