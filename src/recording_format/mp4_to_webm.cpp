/*
 * Both functions parse the MP4 with read_mp4_opus and hand its error on unchanged; one then
 * rewrites the packets as WebM, the other works out a playing time from the first and last packet.
 */
#include "recording_format/mp4_to_webm.h"

#include <algorithm>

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

std::expected<double, Mp4Error> opus_mp4_seconds(std::span<const std::uint8_t> mp4) {
    const auto track = read_mp4_opus(mp4);
    if (!track) {
        return std::unexpected(track.error());
    }
    // The reader answers only tracks with packets and a timescale.
    const auto& first = track->packets.front();
    const auto& last = track->packets.back();
    const double played =
        static_cast<double>(last.time + last.duration - first.time) / track->timescale;
    // Pre-skip counts 48 kHz samples whatever the timescale: 312 of them are 0.0065 s. A track
    // shorter than its pre-skip gives 0.
    return std::max(0.0, played - track->parameters.pre_skip / 48000.0);
}

}  // namespace velmora::recording_format
