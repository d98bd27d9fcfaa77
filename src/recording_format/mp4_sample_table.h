#pragma once

// The packets an MP4 track lists in its sample table (stbl): sizes (stsz), chunks (stsc with
// stco or co64) and durations (stts).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "recording_format/iso_boxes.h"
#include "recording_format/mp4_packets.h"

namespace velmora::recording_format {

std::expected<void, std::string> read_sample_table(std::span<const std::uint8_t> file,
                                                   const Box& stbl, PacketCollector& packets);

}  // namespace velmora::recording_format
