#pragma once

// Makes WebM/Opus of recordings in this process: Opus in MP4 is carried over as it is by the
// program's own reader and writer, anything else GStreamer can decode is encoded again
// (decodebin, opusenc, webmmux).

#include <chrono>
#include <memory>

#include "api/recording_container.h"

namespace velmora::platform::gstreamer {

struct ConverterSettings {
    // A conversion that has not finished by then is stopped and the recording refused; a
    // 25 MiB recording encoded again takes a few seconds.
    std::chrono::milliseconds time_limit{std::chrono::minutes(1)};
};

std::shared_ptr<api::RecordingConverter> make_gstreamer_recording_converter(
    ConverterSettings settings = {});

}  // namespace velmora::platform::gstreamer
