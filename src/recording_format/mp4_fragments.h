#pragma once

// The packets of one track in a movie fragment (moof): each track fragment (traf) gives its
// defaults (tfhd), its start time (tfdt) and runs of samples (trun) in the data that follows.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "recording_format/iso_boxes.h"
#include "recording_format/mp4_packets.h"

namespace velmora::recording_format {

// What the movie's header (mvex/trex) gives every sample of the track that nothing else sets.
struct FragmentDefaults {
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
};

std::expected<void, std::string> read_fragment(std::span<const std::uint8_t> file, const Box& moof,
                                               std::uint32_t track_id,
                                               const FragmentDefaults& track_defaults,
                                               PacketCollector& packets);

}  // namespace velmora::recording_format
