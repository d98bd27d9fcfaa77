#pragma once

// Opus in MP4 carried over into WebM as it is: the packets are copied, nothing is decoded.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "recording_format/mp4_opus_reader.h"

namespace velmora::recording_format {

// The WebM file, or why not: Mp4Fault::NotOpus for a readable file of another codec, which the
// caller encodes again instead.
std::expected<std::vector<std::uint8_t>, Mp4Error> opus_mp4_to_webm(
    std::span<const std::uint8_t> mp4);

// How long the Opus track of an MP4 file plays, in seconds: from its first packet to the end of
// its last, less the decoder's pre-skip.
std::expected<double, Mp4Error> opus_mp4_seconds(std::span<const std::uint8_t> mp4);

}  // namespace velmora::recording_format
