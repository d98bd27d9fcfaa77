#include "recording_format/mp4_opus_reader.h"

#include <algorithm>
#include <iterator>

#include "recording_format/byte_reader.h"
#include "recording_format/iso_boxes.h"
#include "recording_format/mp4_fragments.h"
#include "recording_format/mp4_sample_table.h"

namespace velmora::recording_format {

namespace {

std::unexpected<Mp4Error> unreadable(std::string text) {
    return std::unexpected(Mp4Error{Mp4Fault::Unreadable, std::move(text)});
}

// Children of the box at the end of `path` below `parent`, or an error naming the missing one.
std::expected<std::vector<Box>, std::string> children_at(std::span<const std::uint8_t> file,
                                                         const Box& parent,
                                                         std::initializer_list<std::uint32_t> path,
                                                         Box* last = nullptr) {
    auto boxes = read_children(file, parent);
    for (const auto type : path) {
        if (!boxes) {
            return boxes;
        }
        const Box* child = find_box(*boxes, type);
        if (child == nullptr) {
            return std::unexpected("no '" + fourcc_text(type) + "' box in '" +
                                   fourcc_text(parent.type) + "'");
        }
        if (last != nullptr) {
            *last = *child;
        }
        boxes = read_children(file, *child);
    }
    return boxes;
}

std::uint16_t swapped(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t swapped(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// An input rate a recording could have been made at (0 means unknown).
bool plausible_rate(std::uint32_t rate) {
    return rate <= 384000;
}

// The "dOps" box: OpusHead's fields, big-endian, after a version byte.
std::expected<OpusParameters, std::string> read_dops(std::span<const std::uint8_t> body) {
    ByteReader reader(body);
    OpusParameters p;
    if (reader.u8() != 0) {
        return std::unexpected(std::string("the 'dOps' box has an unknown version"));
    }
    p.channels = reader.u8();
    p.pre_skip = reader.u16();
    p.input_rate = reader.u32();
    p.output_gain = static_cast<std::int16_t>(reader.u16());
    // GStreamer's MP4 muxer up to at least 1.22 (under WebKitGTK's recorder too) copies
    // OpusHead's little-endian fields as they are; the input rate tells which order was used.
    if (!plausible_rate(p.input_rate) && plausible_rate(swapped(p.input_rate))) {
        p.pre_skip = swapped(p.pre_skip);
        p.input_rate = swapped(p.input_rate);
        p.output_gain =
            static_cast<std::int16_t>(swapped(static_cast<std::uint16_t>(p.output_gain)));
    }
    p.mapping_family = reader.u8();
    if (p.mapping_family != 0) {
        p.stream_count = reader.u8();
        p.coupled_count = reader.u8();
        for (int i = 0; i < p.channels; ++i) {
            p.channel_mapping.push_back(reader.u8());
        }
    }
    if (!reader.ok()) {
        return std::unexpected(std::string("the 'dOps' box is cut off"));
    }
    if (p.channels == 0) {
        return std::unexpected(std::string("the 'dOps' box gives no channels"));
    }
    return p;
}

// The Opus set-up from the first sample description (stsd), or NotOpus naming the codec.
std::expected<OpusParameters, Mp4Error> read_sample_description(std::span<const std::uint8_t> file,
                                                                const Box& stsd) {
    // version and flags, then the entry count, then the entries as boxes
    constexpr std::size_t kHeader = 8;
    if (stsd.end - stsd.body_start < kHeader) {
        return unreadable("the 'stsd' box is cut off");
    }
    const auto entries = read_boxes(file, stsd.body_start + kHeader, stsd.end);
    if (!entries) {
        return unreadable(entries.error());
    }
    if (entries->empty()) {
        return unreadable("the audio track describes no codec");
    }
    const Box& entry = entries->front();
    if (entry.type != fourcc("Opus")) {
        return std::unexpected(Mp4Error{
            Mp4Fault::NotOpus, "the audio track is '" + fourcc_text(entry.type) + "', not Opus"});
    }
    // An audio sample entry: 6 reserved bytes, a data reference index, then a version that
    // says how many more fields QuickTime's older layouts add before the child boxes.
    ByteReader reader(entry.body(file));
    reader.skip(8);
    const std::uint16_t version = reader.u16();
    reader.skip(18);
    reader.skip(version == 1 ? 16 : version == 2 ? 36 : 0);
    if (!reader.ok()) {
        return unreadable("the Opus sample entry is cut off");
    }
    const auto children = read_boxes(file, entry.body_start + reader.position(), entry.end);
    if (!children) {
        return unreadable(children.error());
    }
    const Box* dops = find_box(*children, fourcc("dOps"));
    if (dops == nullptr) {
        return unreadable("the Opus sample entry has no 'dOps' box");
    }
    auto parameters = read_dops(dops->body(file));
    if (!parameters) {
        return unreadable(parameters.error());
    }
    return *parameters;
}

std::uint32_t handler_type(std::span<const std::uint8_t> file, const std::vector<Box>& mdia) {
    const Box* hdlr = find_box(mdia, fourcc("hdlr"));
    if (hdlr == nullptr) {
        return 0;
    }
    ByteReader reader(hdlr->body(file));
    reader.skip(8);  // version, flags, pre_defined
    return reader.u32();
}

struct AudioTrack {
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    Box stbl;
};

// The first track whose handler is "soun".
std::expected<AudioTrack, Mp4Error> find_audio_track(std::span<const std::uint8_t> file,
                                                     const std::vector<Box>& moov) {
    for (const Box& trak : moov) {
        if (trak.type != fourcc("trak")) {
            continue;
        }
        const auto trak_boxes = read_children(file, trak);
        if (!trak_boxes) {
            return unreadable(trak_boxes.error());
        }
        const Box* mdia = find_box(*trak_boxes, fourcc("mdia"));
        const Box* tkhd = find_box(*trak_boxes, fourcc("tkhd"));
        if (mdia == nullptr || tkhd == nullptr) {
            return unreadable("a track has no 'mdia' or 'tkhd' box");
        }
        const auto mdia_boxes = read_children(file, *mdia);
        if (!mdia_boxes) {
            return unreadable(mdia_boxes.error());
        }
        if (handler_type(file, *mdia_boxes) != fourcc("soun")) {
            continue;
        }
        AudioTrack track;
        ByteReader header(tkhd->body(file));
        const bool wide_header = header.u8() == 1;
        header.skip(3 + (wide_header ? 16 : 8));  // flags, creation and modification times
        track.id = header.u32();
        const Box* mdhd = find_box(*mdia_boxes, fourcc("mdhd"));
        if (mdhd == nullptr) {
            return unreadable("the audio track has no 'mdhd' box");
        }
        ByteReader media(mdhd->body(file));
        const bool wide_media = media.u8() == 1;
        media.skip(3 + (wide_media ? 16 : 8));
        track.timescale = media.u32();
        if (!header.ok() || !media.ok() || track.timescale == 0) {
            return unreadable("the audio track's header is cut off or has no timescale");
        }
        const auto stbl = children_at(file, *mdia, {fourcc("minf"), fourcc("stbl")}, &track.stbl);
        if (!stbl) {
            return unreadable(stbl.error());
        }
        return track;
    }
    return std::unexpected(Mp4Error{Mp4Fault::NotOpus, "the file has no audio track"});
}

// mvex/trex: the sample defaults of fragments of `track_id`.
FragmentDefaults fragment_defaults(std::span<const std::uint8_t> file, const std::vector<Box>& moov,
                                   std::uint32_t track_id) {
    const Box* mvex = find_box(moov, fourcc("mvex"));
    if (mvex == nullptr) {
        return {};
    }
    const auto boxes = read_children(file, *mvex);
    if (!boxes) {
        return {};
    }
    for (const Box& trex : *boxes) {
        if (trex.type != fourcc("trex")) {
            continue;
        }
        ByteReader reader(trex.body(file));
        reader.skip(4);
        if (reader.u32() != track_id) {
            continue;
        }
        reader.skip(4);  // sample description index
        FragmentDefaults defaults;
        defaults.duration = reader.u32();
        defaults.size = reader.u32();
        if (reader.ok()) {
            return defaults;
        }
    }
    return {};
}

// WebKitGTK's recorder (2.50) writes some boxes twice in a row, a movie fragment among them;
// the first copy's data offsets then point into the second copy, not at audio.
bool repeated_by_next(std::span<const std::uint8_t> file, const std::vector<Box>& boxes,
                      std::size_t i) {
    if (i + 1 >= boxes.size()) {
        return false;
    }
    const auto box = file.subspan(boxes[i].start, boxes[i].end - boxes[i].start);
    const auto next = file.subspan(boxes[i + 1].start, boxes[i + 1].end - boxes[i + 1].start);
    return std::ranges::equal(box, next);
}

// A fragment's packets lie in an mdat box; anywhere else they would be other boxes' bytes.
// `top` is in file order, so the box holding the packet's first byte is found by its start.
bool inside_media_data(const std::vector<Box>& top, const OpusPacket& packet) {
    const auto after = std::ranges::upper_bound(top, packet.offset, {}, &Box::start);
    if (after == top.begin()) {
        return false;
    }
    const Box& box = *std::prev(after);
    return box.type == fourcc("mdat") && packet.offset >= box.body_start &&
           packet.offset + packet.size <= box.end;
}

}  // namespace

std::expected<OpusTrack, Mp4Error> read_mp4_opus(std::span<const std::uint8_t> file) {
    const auto listed = read_boxes_cut_at_end(file, 0, file.size());
    if (!listed) {
        return unreadable(listed.error());
    }
    // WebKitGTK's recorder at times hands over a long recording with its last fragment's media
    // data cut short: the packets before the cut are whole and kept. A cut anywhere else (a
    // sample table's media data, the movie header) leaves nothing to trust.
    const std::vector<Box>& top = listed->boxes;
    const bool cut_fragment = listed->missing > 0 && top.size() >= 2 &&
                              top.back().type == fourcc("mdat") &&
                              top[top.size() - 2].type == fourcc("moof");
    if (listed->missing > 0 && !cut_fragment) {
        return unreadable(listed->cut_text);
    }
    if (top.empty() || top.front().type != fourcc("ftyp")) {
        return unreadable("the file does not start with an 'ftyp' box");
    }
    const Box* moov = find_box(top, fourcc("moov"));
    if (moov == nullptr) {
        return unreadable("the file has no 'moov' box");
    }
    const auto moov_boxes = read_children(file, *moov);
    if (!moov_boxes) {
        return unreadable(moov_boxes.error());
    }
    const auto audio = find_audio_track(file, *moov_boxes);
    if (!audio) {
        return std::unexpected(audio.error());
    }
    const auto stbl_boxes = read_children(file, audio->stbl);
    if (!stbl_boxes) {
        return unreadable(stbl_boxes.error());
    }
    const Box* stsd = find_box(*stbl_boxes, fourcc("stsd"));
    if (stsd == nullptr) {
        return unreadable("the audio track has no 'stsd' box");
    }
    auto parameters = read_sample_description(file, *stsd);
    if (!parameters) {
        return std::unexpected(parameters.error());
    }

    OpusTrack track{
        .parameters = std::move(*parameters), .timescale = audio->timescale, .packets = {}};
    PacketCollector packets(file.size(), track.packets);
    if (auto tabled = read_sample_table(file, audio->stbl, packets); !tabled) {
        return unreadable(tabled.error());
    }
    const FragmentDefaults defaults = fragment_defaults(file, *moov_boxes, audio->id);
    for (std::size_t i = 0; i < top.size(); ++i) {
        const Box& box = top[i];
        if (box.type != fourcc("moof") || repeated_by_next(file, top, i)) {
            continue;
        }
        // WebKitGTK's recorder now and then stops between a fragment's header and its media
        // data: a movie fragment that ends the file has nothing to play and is left out.
        if (i + 1 == top.size()) {
            break;
        }
        if (cut_fragment && i + 2 == top.size()) {
            packets.expect_cut_end();
        }
        const std::size_t first_new = track.packets.size();
        if (auto read = read_fragment(file, box, audio->id, defaults, packets); !read) {
            return unreadable(read.error());
        }
        for (std::size_t p = first_new; p < track.packets.size(); ++p) {
            if (!inside_media_data(top, track.packets[p])) {
                return unreadable("packet " + std::to_string(p) + " lies outside the media data");
            }
        }
    }
    if (track.packets.empty()) {
        return unreadable("the audio track holds no packets");
    }
    if (cut_fragment) {
        track.cut_bytes = listed->missing;
        track.cut_duration = packets.cut_duration();
    }
    return track;
}

}  // namespace velmora::recording_format
