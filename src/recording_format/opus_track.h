#pragma once

// One Opus audio track as a container holds it: the decoder's set-up and where each packet is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::recording_format {

// The decoder set-up an Opus stream needs (the fields of the "OpusHead" header).
struct OpusParameters {
    std::uint8_t channels = 1;
    std::uint16_t pre_skip = 0;  // samples at 48 kHz the decoder drops at the start
    std::uint32_t input_rate = 48000;
    std::int16_t output_gain = 0;  // Q7.8 dB
    std::uint8_t mapping_family = 0;
    // Only for a mapping family other than 0: stream count, coupled count, one entry per channel.
    std::uint8_t stream_count = 0;
    std::uint8_t coupled_count = 0;
    std::vector<std::uint8_t> channel_mapping;

    bool operator==(const OpusParameters&) const = default;
};

// One packet: where its bytes lie in the file and when it is decoded, in the track's timescale.
struct OpusPacket {
    std::size_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t time = 0;
    std::uint32_t duration = 0;
};

struct OpusTrack {
    OpusParameters parameters;
    std::uint32_t timescale = 48000;  // time units per second
    std::vector<OpusPacket> packets;  // in decoding order
    // A file whose last fragment's media data was cut off: how many bytes of it are missing,
    // and how long the packets it lost would have played (in the timescale).
    std::uint64_t cut_bytes = 0;
    std::uint64_t cut_duration = 0;
};

// The 19-byte (or longer, with a channel mapping table) "OpusHead" identification header that
// WebM carries as the track's codec private data; its fields are little-endian.
std::vector<std::uint8_t> opus_head(const OpusParameters& parameters);

}  // namespace velmora::recording_format
