/*
 * Lays the decoder set-up out as OpusHead bytes, in the fixed field order that decoders expect.
 */
#include <bit>

#include "recording_format/opus_track.h"

namespace velmora::recording_format {

std::vector<std::uint8_t> opus_head(const OpusParameters& p) {
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
    // Lowest byte first: a pre_skip of 312 (0x0138) goes out as 0x38, 0x01.
    const auto little = [&head](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            head.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    head.push_back(1);  // this header layout's version
    head.push_back(p.channels);
    little(p.pre_skip, 2);
    little(p.input_rate, 4);
    // The cast keeps the bit pattern of a negative gain: -256 becomes 0xFF00, written as 0x00,
    // 0xFF.
    little(std::bit_cast<std::uint16_t>(p.output_gain), 2);
    head.push_back(p.mapping_family);
    if (p.mapping_family != 0) {
        head.push_back(p.stream_count);
        head.push_back(p.coupled_count);
        head.insert(head.end(), p.channel_mapping.begin(), p.channel_mapping.end());
    }
    return head;
}

}  // namespace velmora::recording_format
