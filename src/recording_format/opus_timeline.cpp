#include "recording_format/opus_timeline.h"

#include <algorithm>

namespace velmora::recording_format {

namespace {

constexpr std::uint64_t kOpusRate = 48000;
constexpr std::uint64_t kNanoseconds = 1'000'000'000;

// `time` in units of 1/`timescale` s as nanoseconds, without overflowing on long recordings
// (a hostile value may wrap, which only makes its timestamps wrong).
std::uint64_t nanoseconds(std::uint64_t time, std::uint64_t timescale) {
    return time / timescale * kNanoseconds + time % timescale * kNanoseconds / timescale;
}

}  // namespace

std::optional<std::uint32_t> opus_packet_samples(std::span<const std::uint8_t> packet) {
    if (packet.empty()) {
        return std::nullopt;
    }
    const std::uint8_t toc = packet[0];
    const std::uint32_t config = toc >> 3;
    // Frame length in 1/400 s (2.5 ms) steps: SILK 10/20/40/60 ms, hybrid 10/20 ms, CELT
    // 2.5/5/10/20 ms.
    static constexpr std::uint32_t kSilk[] = {4, 8, 16, 24};
    static constexpr std::uint32_t kHybrid[] = {4, 8};
    static constexpr std::uint32_t kCelt[] = {1, 2, 4, 8};
    const std::uint32_t steps = config < 12   ? kSilk[config % 4]
                                : config < 16 ? kHybrid[config % 2]
                                              : kCelt[config % 4];
    std::uint32_t frames = 1;
    switch (toc & 0x3) {
        case 0:
            frames = 1;
            break;
        case 1:
        case 2:
            frames = 2;
            break;
        default:
            if (packet.size() < 2) {
                return std::nullopt;
            }
            frames = packet[1] & 0x3F;
            break;
    }
    return frames * steps * (kOpusRate / 400);
}

OpusTimeline opus_timeline(const OpusTrack& track, std::span<const std::uint8_t> file) {
    OpusTimeline timeline;
    timeline.starts.reserve(track.packets.size());
    if (track.packets.empty()) {
        return timeline;
    }
    const std::uint64_t origin = track.packets.front().time;
    const auto container_time = [&](std::uint64_t time) {
        return nanoseconds(time >= origin ? time - origin : 0, track.timescale);
    };
    const auto length = [&](const OpusPacket& packet) {
        const auto samples = opus_packet_samples(file.subspan(packet.offset, packet.size));
        return samples ? nanoseconds(*samples, kOpusRate)
                       : nanoseconds(packet.duration, track.timescale);
    };
    // How far the container's clock lags the packets' own from the first packet on.
    const auto& first = track.packets.front();
    const std::uint64_t first_length = length(first);
    const std::uint64_t first_in_container = nanoseconds(first.duration, track.timescale);
    const std::uint64_t lag =
        first_length > first_in_container ? first_length - first_in_container : 0;

    std::uint64_t next = 0;
    for (const auto& packet : track.packets) {
        // A packet the container places later than the previous one's end follows a gap.
        const std::uint64_t start =
            std::max(next, packet.time == origin ? 0 : container_time(packet.time) + lag);
        timeline.starts.push_back(start);
        next = start + length(packet);
    }
    timeline.end = next;
    return timeline;
}

}  // namespace velmora::recording_format
