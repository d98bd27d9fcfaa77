#pragma once

// Reads back what the conversion produced: a WebM whose audio is Opus, decoded in full.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/linux/gstreamer/gst_pipeline_run.h"

namespace velmora::test_support {

// Seconds of audio in a WebM/Opus recording, decoded; an error when it is not WebM, its audio
// is not Opus (matroskademux cannot link to opusdec) or it does not decode to the end.
inline std::expected<double, std::string> opus_webm_seconds(std::span<const std::uint8_t> webm) {
    constexpr int kRate = 48000;
    const auto pcm = platform::gstreamer::run_pipeline(
        "appsrc name=in ! matroskademux ! opusdec ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out",
        webm, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!pcm) {
        return std::unexpected(pcm.error());
    }
    return static_cast<double>(pcm->size()) / 2.0 / kRate;
}

}  // namespace velmora::test_support
