#pragma once

// One GStreamer pipeline run in the calling thread, from bytes in memory to bytes in memory.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::gstreamer {

// Initialises GStreamer once per process; any thread may call it, any number of times.
std::expected<void, std::string> ensure_gstreamer();

// Runs the pipeline `description` (gst-launch syntax) until end of stream. An appsrc named
// "in" is given `input` and then the end of the stream; what an appsink named "out" receives
// is returned in the order it came: an appsink cannot be sought, so muxers write as they would
// to a stream (webmmux as a browser's recorder does, without a duration). A pipeline that neither
// ends nor fails by `deadline` is stopped and reported as an error.
std::expected<std::vector<std::uint8_t>, std::string> run_pipeline(
    std::string_view description, std::span<const std::uint8_t> input,
    std::chrono::steady_clock::time_point deadline);

}  // namespace velmora::platform::gstreamer
