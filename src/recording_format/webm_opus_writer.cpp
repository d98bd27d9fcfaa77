/*
 * Builds a whole WebM file in memory in one pass over the packets. opus_timeline first gives every
 * packet's start in nanoseconds, which the writer cuts down to milliseconds. The EBML header and
 * the segment's information and track come next, then the packets are copied from the source file
 * in order, grouped into clusters. Each opened element is closed with the value its open returned,
 * innermost first, so a cluster is closed before the next one or the segment's end.
 */
#include "recording_format/webm_opus_writer.h"

#include "recording_format/ebml_writer.h"
#include "recording_format/opus_timeline.h"

namespace velmora::recording_format {

namespace {

// Element IDs
constexpr std::uint32_t kEbml = 0x1A45DFA3;
// The IDs include their EBML length marker: 0x4286 starts with bits 01 for two bytes, 0xAE with
// bit 1 for one.
constexpr std::uint32_t kEbmlVersion = 0x4286;
constexpr std::uint32_t kEbmlReadVersion = 0x42F7;
constexpr std::uint32_t kEbmlMaxIdLength = 0x42F2;
constexpr std::uint32_t kEbmlMaxSizeLength = 0x42F3;
constexpr std::uint32_t kDocType = 0x4282;
constexpr std::uint32_t kDocTypeVersion = 0x4287;
constexpr std::uint32_t kDocTypeReadVersion = 0x4285;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kMuxingApp = 0x4D80;
constexpr std::uint32_t kWritingApp = 0x5741;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTrackUid = 0x73C5;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCodecPrivate = 0x63A2;
constexpr std::uint32_t kCodecDelay = 0x56AA;
constexpr std::uint32_t kSeekPreRoll = 0x56BB;
constexpr std::uint32_t kAudio = 0xE1;
constexpr std::uint32_t kSamplingFrequency = 0xB5;
constexpr std::uint32_t kChannels = 0x9F;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;

// Written as the TimestampScale and also used as the divisor for every time, so the two agree. The
// cluster limit is compared with the resulting ticks and counts on them being milliseconds.
constexpr std::uint64_t kNanosecondsPerTick = 1'000'000;  // timestamps in milliseconds
constexpr std::uint64_t kAudioTrackType = 2;
constexpr std::uint64_t kSeekPreRollNs = 80'000'000;  // what an Opus decoder needs to settle
constexpr std::uint8_t kKeyframe = 0x80;
// The top bit marks a length of one byte and the other seven hold the number: 0x80 | 1.
constexpr std::uint8_t kTrackOne = 0x81;  // track number 1 as a one-byte variable-length integer

void write_ebml_header(EbmlWriter& w) {
    const auto ebml = w.open(kEbml);
    w.unsigned_element(kEbmlVersion, 1);
    w.unsigned_element(kEbmlReadVersion, 1);
    w.unsigned_element(kEbmlMaxIdLength, 4);
    w.unsigned_element(kEbmlMaxSizeLength, 8);
    w.string_element(kDocType, "webm");
    // Version 4 covers CodecDelay and SeekPreRoll. A reader needs only version 2, the first with
    // SimpleBlock.
    w.unsigned_element(kDocTypeVersion, 4);
    w.unsigned_element(kDocTypeReadVersion, 2);
    w.close(ebml);
}

void write_segment_header(EbmlWriter& w, const OpusTrack& track, double duration_ms) {
    const auto info = w.open(kInfo);
    w.unsigned_element(kTimestampScale, kNanosecondsPerTick);
    w.float_element(kDuration, duration_ms);
    w.string_element(kMuxingApp, "Velmora");
    w.string_element(kWritingApp, "Velmora");
    w.close(info);

    const auto& p = track.parameters;
    const auto tracks = w.open(kTracks);
    const auto entry = w.open(kTrackEntry);
    w.unsigned_element(kTrackNumber, 1);
    w.unsigned_element(kTrackUid, 1);
    w.unsigned_element(kTrackType, kAudioTrackType);
    w.string_element(kCodecId, "A_OPUS");
    // The header holds the pre-skip in samples, and CodecDelay below repeats it in nanoseconds:
    // 312 samples become 6,500,000. Both must come from the same field, or players would trim
    // different amounts.
    w.binary_element(kCodecPrivate, opus_head(p));
    // Opus always decodes at 48 kHz, whatever rate the recording was made at.
    w.unsigned_element(kCodecDelay, std::uint64_t{p.pre_skip} * 1'000'000'000 / 48000);
    w.unsigned_element(kSeekPreRoll, kSeekPreRollNs);
    const auto audio = w.open(kAudio);
    w.float_element(kSamplingFrequency, 48000.0);
    w.unsigned_element(kChannels, p.channels);
    w.close(audio);
    w.close(entry);
    w.close(tracks);
}

}  // namespace

std::vector<std::uint8_t> write_webm_opus(const OpusTrack& track,
                                          std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> out;
    // The packets plus a few bytes of framing each, in one allocation.
    out.reserve(file.size() + track.packets.size() * 8 + 1024);
    EbmlWriter w(out);

    const OpusTimeline timeline = opus_timeline(track, file);
    // Cut down, not rounded: an end at 20.5 ms gives 20. The pre-skip is still counted in it.
    const std::uint64_t end_ms = timeline.end / kNanosecondsPerTick;

    write_ebml_header(w);
    const auto segment = w.open(kSegment);
    write_segment_header(w, track, static_cast<double>(end_ms));
    std::size_t cluster = 0;
    // A flag is needed because 0 is a real start time for the first cluster.
    bool in_cluster = false;
    std::uint64_t cluster_ms = 0;
    for (std::size_t i = 0; i < track.packets.size(); ++i) {
        const auto& packet = track.packets[i];
        const std::uint64_t ms = timeline.starts[i] / kNanosecondsPerTick;
        // The second test comes before the subtraction, which would wrap for an earlier start.
        // With 20 ms packets from 0, the packet at 5000 ms opens the second cluster, so offsets
        // stay at or below 4999 and fit the block's signed 16-bit field.
        if (!in_cluster || ms < cluster_ms ||
            ms - cluster_ms >= static_cast<std::uint64_t>(kClusterMilliseconds)) {
            if (in_cluster) {
                w.close(cluster);
            }
            cluster = w.open(kCluster);
            w.unsigned_element(kTimestamp, ms);
            cluster_ms = ms;
            in_cluster = true;
        }
        w.id(kSimpleBlock);
        // The 4 counts the block's own header: track number (1), time offset (2) and flags (1). A
        // 160-byte packet gives 164.
        w.size(std::uint64_t{packet.size} + 4);
        w.big_endian(kTrackOne, 1);
        // Relative to the cluster: a packet at 5020 ms in a cluster from 5000 stores 20.
        w.big_endian(ms - cluster_ms, 2);
        w.big_endian(kKeyframe, 1);
        // The packet must lie wholly inside the file, as subspan requires.
        w.append(file.subspan(packet.offset, packet.size));
    }
    // A track without packets opens no cluster and yields just the headers, with a duration of 0.
    if (in_cluster) {
        w.close(cluster);
    }
    w.close(segment);
    return out;
}

}  // namespace velmora::recording_format
