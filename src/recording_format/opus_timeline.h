#pragma once

// When each packet of an Opus track starts, as WebM counts it: from the first packet at 0, each
// packet's own length as its table of contents byte says, with gaps the container shows kept.
// MP4 muxers differ here: some shorten the first sample by the decoder's pre-skip (GStreamer's
// up to at least 1.22), others state it in an edit list, and WebM wants neither.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recording_format/opus_track.h"

namespace velmora::recording_format {

// Samples at 48 kHz one Opus packet decodes to, from its first bytes; nullopt for a packet too
// short to say.
std::optional<std::uint32_t> opus_packet_samples(std::span<const std::uint8_t> packet);

// Start of every packet in nanoseconds, and where the last one ends.
struct OpusTimeline {
    std::vector<std::uint64_t> starts;
    std::uint64_t end = 0;
};

OpusTimeline opus_timeline(const OpusTrack& track, std::span<const std::uint8_t> file);

}  // namespace velmora::recording_format
