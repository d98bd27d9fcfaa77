#include "recording_format/mp4_to_webm.h"

#include "recording_format/webm_opus_writer.h"

namespace velmora::recording_format {

std::expected<std::vector<std::uint8_t>, Mp4Error> opus_mp4_to_webm(
    std::span<const std::uint8_t> mp4) {
    const auto track = read_mp4_opus(mp4);
    if (!track) {
        return std::unexpected(track.error());
    }
    return write_webm_opus(*track, mp4);
}

}  // namespace velmora::recording_format
