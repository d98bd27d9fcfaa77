#pragma once

// Writes one Opus track into a WebM file as a browser's recorder would: EBML header, segment
// information, the track, then clusters of simple blocks, one per packet.

#include <cstdint>
#include <span>
#include <vector>

#include "recording_format/opus_track.h"

namespace velmora::recording_format {

// Clusters start at most this far apart, well inside the 16-bit millisecond offsets of their
// blocks.
inline constexpr std::int64_t kClusterMilliseconds = 5000;

// `file` holds the packets `track` points at. The first packet starts at time 0.
std::vector<std::uint8_t> write_webm_opus(const OpusTrack& track,
                                          std::span<const std::uint8_t> file);

}  // namespace velmora::recording_format
