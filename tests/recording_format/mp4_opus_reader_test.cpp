// The MP4 reader on files built box by box: every layout muxers use for the packets of an Opus
// track, the decoder set-up in each byte order seen in the wild, other codecs, and broken files.
#include "recording_format/mp4_opus_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mp4_building.h"

namespace velmora::recording_format {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// Mono, pre-skip 312 and gain 0, the defaults of `dops()`. The entry used where a test is about
// packets or tables rather than the decoder set-up.
const Bytes kOpus = sample_entry("Opus", 1, dops());

// moof + mdat: `traf(data_offset)` makes the track fragment given where the data starts,
// counted from the moof's first byte.
Bytes fragment(const std::function<Bytes(std::uint32_t)>& traf, const Bytes& data) {
    // Called twice below, so `traf` must return the same number of bytes whatever offset it is
    // given.
    const auto moof = [&](std::uint32_t offset) {
        return box("moof", {full_box("mfhd", 0, 0, {be(1, 4)}), traf(offset)});
    };
    // The offset depends on the moof's size, and the moof holds the offset, so a first build with
    // offset 0 is made just to be measured. This works because the offset fills four bytes
    // whatever its value. A moof of 88 bytes gives 88 + 8 = 96: the data starts behind the mdat's
    // size and type.
    const auto size = moof(0).size();
    return join({moof(static_cast<std::uint32_t>(size + 8)), box("mdat", {data})});
}

// Track 1, the id that `moov` and `trex` use. `flags` says which optional fields follow, so
// `fields` must match it and keep the standard's order: 0x1 a base offset (8 bytes), 0x8 a default
// duration, 0x10 a default size. 0x20000 adds no field; it makes offsets count from the moof.
Bytes tfhd(std::uint32_t flags, std::initializer_list<Bytes> fields = {}) {
    return full_box("tfhd", 0, flags, {be(1, 4), join(fields)});
}

// Version 1 of the box, whose time field is 64 bits wide; version 0 would have 32.
Bytes tfdt(std::uint64_t time) {
    return full_box("tfdt", 1, 0, {be(time, 8)});
}

// One file and what must be read from it. `packets` and `times` run in parallel: packet i has the
// bytes `packets[i]` and starts at `times[i]`, in units of 1/48000 s.
struct Layout {
    const char* name;
    Bytes file;
    std::vector<Bytes> packets;
    std::vector<std::uint64_t> times;
};

std::vector<Layout> layouts() {
    // Each packet has its own fill byte, so a wrong offset or order shows up as wrong bytes and
    // not just as a wrong count. a, b and c also differ in size, for layouts that list sizes; d, e
    // and f share size 5, for layouts that give one size for all.
    const Bytes a = opus_packet(3, 0xA0), b = opus_packet(5, 0xA1), c = opus_packet(7, 0xA2);
    const Bytes d = opus_packet(5, 0xB0), e = opus_packet(5, 0xB1), f = opus_packet(5, 0xB2);
    const std::vector<Bytes> same_size{d, e, f};
    const std::vector<Bytes> sized{a, b, c};
    const std::vector<std::uint64_t> times{0, 960, 1920};
    // The movie's defaults are 960 ticks and 5 bytes a sample, which fit d, e and f. Layouts with
    // a, b and c have to state their sizes themselves.
    const Bytes head = join({ftyp(), moov(kOpus, empty_tables(), trex(960, 5))});
    std::vector<Layout> out;

    out.push_back({"fragment sizes from the movie's defaults, offsets from the moof",
                   join({head, fragment(
                                   [](std::uint32_t offset) {
                                       // Flag 0x1 gives the run a data offset and nothing per
                                       // sample, and the tfhd sets no defaults either. Size and
                                       // duration can therefore come just from trex: packets at
                                       // offset, offset + 5 and offset + 10.
                                       return box("traf", {tfhd(0x20000), tfdt(0),
                                                           full_box("trun", 0, 0x1,
                                                                    {be(3, 4), be(offset, 4)})});
                                   },
                                   join({d, e, f}))}),
                   same_size, times});

    // Defaults that are valid but wrong here: a reader that used them would return packets of one
    // byte, one tick apart.
    const Bytes wrong_defaults = join({ftyp(), moov(kOpus, empty_tables(), trex(1, 1))});
    out.push_back({"the fragment's own defaults win over the movie's",
                   join({wrong_defaults,
                         fragment(
                             [](std::uint32_t offset) {
                                 // The default duration (0x8) comes before the default size
                                 // (0x10). There is no tfdt, and the times are still expected to
                                 // start at 0.
                                 return box("traf",
                                            {tfhd(0x20000 | 0x8 | 0x10, {be(960, 4), be(5, 4)}),
                                             full_box("trun", 0, 0x1, {be(3, 4), be(offset, 4)})});
                             },
                             join({d, e, f}))}),
                   same_size, times});

    // The base offset counts from the file's start; the run has no offset of its own.
    const auto explicit_base = [&](std::uint64_t base) {
        return fragment(
            [&](std::uint32_t) {
                // With 0x100 and 0x200 set, each sample has a duration followed by its size, so
                // the list reads as the pairs (960, 3), (960, 5), (960, 7). Flag 0x1 is left out,
                // so the data starts at the tfhd's base itself.
                return box("traf", {tfhd(0x1, {be(base, 8)}),
                                    full_box("trun", 0, 0x100 | 0x200,
                                             {be(3, 4), be(960, 4), be(3, 4), be(960, 4), be(5, 4),
                                              be(960, 4), be(7, 4)})});
            },
            join({a, b, c}));
    };
    // Position in the finished file of the first packet's first byte. The base fills eight bytes
    // whatever its value, so a fragment built with base 0 has the final size; taking off the 15
    // packet bytes at its end leaves the 96-byte moof and the 8-byte mdat header, 104 bytes past
    // `head`.
    const auto data_at = head.size() + explicit_base(0).size() - (3 + 5 + 7);
    out.push_back({"explicit sample sizes and durations from an absolute base offset",
                   join({head, explicit_base(data_at)}), sized, times});

    out.push_back({"a second run without an offset continues where the first one's data ended",
                   join({head, fragment(
                                   [](std::uint32_t offset) {
                                       // The first run covers 3 + 5 bytes, so the second one's
                                       // packet must be found at offset + 8. Time runs on across
                                       // the two as well: the third packet is expected at 1920.
                                       return box(
                                           "traf",
                                           {tfhd(0x20000 | 0x8, {be(960, 4)}),
                                            full_box("trun", 0, 0x1 | 0x200,
                                                     {be(2, 4), be(offset, 4), be(3, 4), be(5, 4)}),
                                            full_box("trun", 0, 0x200, {be(1, 4), be(7, 4)})});
                                   },
                                   join({a, b, c}))}),
                   sized, times});

    // The returned builder holds copies of `time` and `count`, as it is called after this lambda
    // has returned.
    const auto one_run = [](std::uint64_t time, std::uint32_t count) {
        return [=](std::uint32_t offset) {
            return box("traf", {tfhd(0x20000), tfdt(time),
                                full_box("trun", 0, 0x1, {be(count, 4), be(offset, 4)})});
        };
    };
    // Two packets of 960 end at 1920, but the next tfdt says 4800, and that is the time expected.
    // The free box between the fragments has to be stepped over, and f's offset counts from the
    // second moof, not the first.
    out.push_back({"fragments one after another, their start times from tfdt, a gap kept",
                   join({head, fragment(one_run(0, 2), join({d, e})), box("free", {be(0, 4)}),
                         fragment(one_run(4800, 1), f)}),
                   same_size,
                   {0, 960, 4800}});

    Bytes cut_off = fragment(one_run(1920, 1), f);
    // Takes off the whole mdat, its 8-byte header and the 5 bytes of f. What stays is a complete
    // moof whose run points past the end of the file.
    cut_off.resize(cut_off.size() - 8 - f.size());
    out.push_back({"a last fragment whose media data was never written is left out",
                   join({head, fragment(one_run(0, 2), join({d, e})), cut_off}),
                   {d, e},
                   {0, 960}});

    // Plain files: the sample table lists every packet.
    const auto chunked_tables = [&](std::uint32_t first, std::uint32_t third) {
        // One stts entry gives all three samples 960 ticks. The two stsc entries say that chunks
        // from 1 on hold two samples and chunks from 2 on hold one. An stsz default of 0 means
        // that a size per sample follows: 3, 5, 7. `third` is where the third packet, the second
        // chunk, starts.
        return join(
            {full_box("stts", 0, 0, {be(1, 4), be(3, 4), be(960, 4)}),
             full_box("stsc", 0, 0,
                      {be(2, 4), be(1, 4), be(2, 4), be(1, 4), be(2, 4), be(1, 4), be(1, 4)}),
             full_box("stsz", 0, 0, {be(0, 4), be(3, 4), be(3, 4), be(5, 4), be(7, 4)}),
             full_box("stco", 0, 0, {be(2, 4), be(first, 4), be(third, 4)})});
    };
    // Two chunks with a stray byte between them: a, b in the first, c in the second.
    const Bytes mdat = box("mdat", {a, b, Bytes{0xEE}, c});
    // ftyp is 24 bytes, so a starts at 24 + 8 = 32 and b at 35. c follows the stray byte at 32 + 3
    // + 5 + 1 = 41; a reader that took the chunks as one unbroken stretch would look at 40.
    const auto mdat_at = static_cast<std::uint32_t>(ftyp().size() + 8);
    out.push_back({"index at the end, chunks of two and one packets",
                   join({ftyp(), mdat, moov(kOpus, chunked_tables(mdat_at, mdat_at + 3 + 5 + 1))}),
                   sized, times});

    const auto wide_tables = [](std::uint64_t first) {
        // The first stts entry covers zero samples and must not use up a packet or add its 480
        // ticks. The non-zero stsz default gives all three samples 5 bytes with no size list
        // behind it.
        return join({full_box("stts", 0, 0, {be(2, 4), be(0, 4), be(480, 4), be(3, 4), be(960, 4)}),
                     full_box("stsc", 0, 0, {be(1, 4), be(1, 4), be(3, 4), be(1, 4)}),
                     full_box("stsz", 0, 0, {be(5, 4), be(3, 4)}),
                     full_box("co64", 0, 0, {be(1, 4), be(first, 8)})});
    };
    // Built with offset 0 and used just for its length. The data offset is this length plus the
    // mdat header: 16 bytes when a size field of 1 announces a 64-bit size behind the type, 8
    // bytes when the size is 0.
    const auto index_first = join({ftyp(), moov(kOpus, wide_tables(0))});
    const Bytes samples = join({d, e, f});
    // moov's size does not depend on the offset it holds.
    out.push_back({"index first, 64-bit chunk offsets, a 64-bit box size",
                   join({ftyp(), moov(kOpus, wide_tables(index_first.size() + 16)), be(1, 4),
                         text("mdat"), be(16 + samples.size(), 8), samples}),
                   same_size, times});
    out.push_back({"a last box whose size 0 runs to the end of the file",
                   join({ftyp(), moov(kOpus, wide_tables(index_first.size() + 8)), be(0, 4),
                         text("mdat"), samples}),
                   same_size, times});
    return out;
}

// The track lists exactly `packets` (20 ms each), decoded at `times`.
void expect_packets(const OpusTrack& track, const Bytes& file, const std::vector<Bytes>& packets,
                    const std::vector<std::uint64_t>& times) {
    // Must stop here on a mismatch, since the loop indexes `track.packets` by the expected count.
    // In a helper this ends the helper alone, not the test that called it.
    ASSERT_EQ(track.packets.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& packet = track.packets[i];
        // Offsets count from the start of the whole file, so the bytes are cut straight out of it.
        // `offset + size` has to lie within `file`.
        const Bytes bytes(file.begin() + static_cast<std::ptrdiff_t>(packet.offset),
                          file.begin() + static_cast<std::ptrdiff_t>(packet.offset + packet.size));
        EXPECT_EQ(bytes, packets[i]) << "packet " << i;
        EXPECT_EQ(packet.time, times[i]) << "packet " << i;
        EXPECT_EQ(packet.duration, 960u) << "packet " << i;
    }
}

TEST(Mp4OpusReader, FindsEveryPacketInEachLayoutMuxersWrite) {
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const auto track = read_mp4_opus(layout.file);
        // `track` is dereferenced below, so a refusal ends the test here, with the reader's reason
        // in the message.
        ASSERT_TRUE(track) << track.error().text;
        EXPECT_EQ(track->timescale, 48000u);
        expect_packets(*track, layout.file, layout.packets, layout.times);
    }
}

// A readable fragmented file with one 5-byte packet, so that `entry` alone decides whether it is
// accepted.
Bytes with_entry(const Bytes& entry) {
    return join({ftyp(), moov(entry, empty_tables(), trex(960, 5)),
                 fragment(
                     [](std::uint32_t offset) {
                         return box("traf", {tfhd(0x20000),
                                             full_box("trun", 0, 0x1, {be(1, 4), be(offset, 4)})});
                     },
                     opus_packet(5, 1))});
}

TEST(Mp4OpusReader, ReadsTheDecoderSetUpInEitherByteOrder) {
    // GStreamer's muxer (1.22, also under WebKitGTK's recorder) writes OpusHead's little-endian
    // fields into dOps unchanged.
    const Bytes little_endian =
        box("dOps", {be(0, 1), be(2, 1), Bytes{0x38, 0x01}, Bytes{0x80, 0xBB, 0x00, 0x00},
                     Bytes{0x00, 0xFF}, be(0, 1)});
    // Mapping family 1 adds a table: two streams, one of them coupled, which makes 2 + 1 = 3
    // channels, then one mapping byte per channel.
    const Bytes surround = box("dOps", {be(0, 1), be(3, 1), be(312, 2), be(16000, 4), be(0, 2),
                                        be(1, 1), be(2, 1), be(1, 1), Bytes{0, 2, 1}});
    // Expected from both the big-endian and the little-endian entry, which hold the same values.
    // Read in the wrong order, the bytes 38 01 would give a pre-skip of 14337 instead of 312, and
    // the gain bytes 00 FF would give 255 instead of -256.
    const OpusParameters stereo{.channels = 2,
                                .pre_skip = 312,
                                .input_rate = 48000,
                                .output_gain = -256,
                                .channel_mapping = {}};
    // OpusHead is little-endian whichever order the dOps had. With mapping family 0, the last byte
    // here, no mapping table follows.
    const Bytes stereo_head{2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0x00, 0xFF, 0};
    const struct {
        const char* name;
        Bytes entry;
        OpusParameters expected;
        Bytes head_tail;  // OpusHead after its "OpusHead" magic and version
    } cases[] = {
        {"big-endian, negative gain", sample_entry("Opus", 2, dops(2, 312, -256)), stereo,
         stereo_head},
        {"little-endian", sample_entry("Opus", 2, little_endian), stereo, stereo_head},
        {"channel mapping table",
         sample_entry("Opus", 3, surround),
         {.channels = 3,
          .pre_skip = 312,
          .input_rate = 16000,
          .mapping_family = 1,
          .stream_count = 2,
          .coupled_count = 1,
          .channel_mapping = {0, 2, 1}},
         {3, 0x38, 0x01, 0x80, 0x3E, 0, 0, 0, 0, 1, 2, 1, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = read_mp4_opus(with_entry(c.entry));
        ASSERT_TRUE(track) << track.error().text;
        EXPECT_EQ(track->parameters, c.expected);
        // Magic, version 1 and the tail: 8 + 1 + 10 = 19 bytes for stereo, 8 + 1 + 15 = 24 with
        // the mapping table.
        Bytes head = text("OpusHead");
        head.push_back(1);
        head.insert(head.end(), c.head_tail.begin(), c.head_tail.end());
        EXPECT_EQ(opus_head(track->parameters), head);
    }
}

// A file the reader must refuse, and a piece of the reason it must give.
struct Refusal {
    // `says` is matched as a substring, so the wording around it may change, but the box name or
    // phrase in it has to stay.
    const char* name;
    Bytes file;
    const char* says;
};

// The kind of fault is checked as well as the text, so all the cases in one call must share it.
void expect_refused(std::span<const Refusal> cases, Mp4Fault fault) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = read_mp4_opus(c.file);
        ASSERT_FALSE(track);
        EXPECT_EQ(track.error().fault, fault);
        EXPECT_THAT(track.error().text, HasSubstr(c.says));
    }
}

TEST(Mp4OpusReader, OtherCodecsAndFilesWithoutAudioAreNotOpus) {
    Bytes video = with_entry(sample_entry("Opus", 1, dops()));
    const Bytes soun = text("soun");
    // The handler type is overwritten in place with a word of the same length, so the box sizes
    // stay right. The Opus sample entry stays too: the handler alone makes this a file without
    // audio.
    const auto handler = std::search(video.begin(), video.end(), soun.begin(), soun.end());
    std::copy_n("vide", 4, handler);
    const Refusal cases[] = {
        {"AAC", with_entry(sample_entry("mp4a", 1, box("esds", {be(0, 8)}))), "'mp4a', not Opus"},
        {"a video track only", video, "no audio track"},
    };
    expect_refused(cases, Mp4Fault::NotOpus);
}

TEST(Mp4OpusReader, BrokenAndHostileTablesAreErrorsNotCrashesOrHugeLoops) {
    const Bytes head = join({ftyp(), moov(kOpus, empty_tables(), trex(960, 5))});
    // `fields` go into the trun as given, with `flags` saying how they are to be read, so a case
    // can make the two disagree. The movie's default of 5 bytes a sample matches the one packet in
    // `data`.
    const auto run = [&](std::uint32_t flags, std::initializer_list<Bytes> fields,
                         const Bytes& data = opus_packet(5, 1)) {
        const Bytes rest = join(fields);
        return join({head, fragment(
                               [&](std::uint32_t offset) {
                                   return box("traf",
                                              {tfhd(0x20000),
                                               full_box("trun", 0, flags,
                                                        {rest.empty() ? be(offset, 4) : rest})});
                               },
                               data)});
    };
    // The mdat comes before the moov, so the packet sits at 24 + 8 = 32 however long the tables
    // are, and a case can swap one table without working out the offset again.
    const auto tables = [](Bytes stts, Bytes stsc, Bytes stsz) {
        return join(
            {ftyp(), box("mdat", {opus_packet(5, 1)}),
             moov(kOpus, join({std::move(stts), std::move(stsc), std::move(stsz),
                               full_box("stco", 0, 0, {be(1, 4), be(ftyp().size() + 8, 4)})}))});
    };
    // Tables that agree with each other on a single packet of 5 bytes in one chunk. A case
    // replaces one of them, so the fault lies in that one.
    const Bytes one_stts = full_box("stts", 0, 0, {be(1, 4), be(1, 4), be(960, 4)});
    const Bytes one_stsc = full_box("stsc", 0, 0, {be(1, 4), be(1, 4), be(1, 4), be(1, 4)});
    const Bytes one_stsz = full_box("stsz", 0, 0, {be(5, 4), be(1, 4)});

    // The dOps ends after version and channel count, yet its size field is right: the box is too
    // short for its fields, not for the file.
    Bytes cut_dops = with_entry(sample_entry("Opus", 1, box("dOps", {be(0, 1), be(1, 1)})));
    // Counts near 2^32 must be turned down by arithmetic, as looping over them would stall the
    // test. The run's data offset is signed, so 0xFFFF0000 is -65536, before the file. The 5000
    // chunks each point at valid bytes, so no single offset gives them away; together they list
    // 25000 bytes in a file of 20501.
    const Refusal cases[] = {
        {"empty", {}, "'ftyp'"},
        {"no ftyp first", join({moov(kOpus, empty_tables()), ftyp()}), "'ftyp'"},
        {"no moov", join({ftyp(), box("mdat", {be(0, 8)})}), "'moov'"},
        {"a box larger than the file", join({ftyp(), be(4000, 4), text("moov"), be(0, 8)}),
         "claims 4000 bytes"},
        {"a box smaller than its header", join({ftyp(), be(4, 4), text("moov"), be(0, 8)}),
         "claims 4 bytes"},
        {"a 64-bit size past the end", join({ftyp(), be(1, 4), text("moov"), be(1ull << 62, 8)}),
         "claims"},
        {"a header cut off", join({ftyp(), be(0, 6)}), "cut off"},
        {"the decoder set-up cut off", cut_dops, "'dOps' box is cut off"},
        {"4 billion default-sized samples in a run",
         run(0x1, {be(0xFFFFFFFF, 4), be(head.size(), 4)}), "outside the file"},
        {"a run's entries cut off", run(0x200, {be(1000, 4), be(5, 4)}), "'trun' box is cut off"},
        {"a data offset before the file", run(0x1, {be(1, 4), be(0xFFFF0000, 4)}),
         "outside the file"},
        {"a data offset into the fragment's own boxes", run(0x1, {be(1, 4), be(0, 4)}),
         "outside the media data"},
        {"an empty packet", run(0x1 | 0x200, {be(1, 4), be(200, 4), be(0, 4)}), "is empty"},
        {"4 billion samples of one size",
         tables(full_box("stts", 0, 0, {be(1, 4), be(0xFFFFFFFF, 4), be(960, 4)}),
                full_box("stsc", 0, 0, {be(1, 4), be(1, 4), be(0xFFFFFFFF, 4), be(1, 4)}),
                full_box("stsz", 0, 0, {be(5, 4), be(0xFFFFFFFF, 4)})),
         "outside the file"},
        {"many chunks over the same bytes",
         join({ftyp(), box("mdat", {opus_packet(5, 1)}),
               moov(kOpus,
                    join({full_box("stts", 0, 0, {be(1, 4), be(5000, 4), be(960, 4)}), one_stsc,
                          full_box("stsz", 0, 0, {be(5, 4), be(5000, 4)}),
                          full_box("stco", 0, 0,
                                   {be(5000, 4), repeated(be(ftyp().size() + 8, 4), 5000)})}))}),
         "more bytes than the file"},
        {"a size table longer than its box",
         tables(one_stts, one_stsc, full_box("stsz", 0, 0, {be(0, 4), be(9, 4), be(5, 4)})),
         "'stsz' box is cut off"},
        {"durations for fewer samples than there are",
         tables(full_box("stts", 0, 0, {be(0, 4)}), one_stsc, one_stsz), "too few samples"},
        {"chunk runs that do not start at the first chunk",
         tables(one_stts, full_box("stsc", 0, 0, {be(1, 4), be(0, 4), be(1, 4), be(1, 4)}),
                one_stsz),
         "first chunk"},
        {"no sizes", tables(one_stts, one_stsc, Bytes{}), "no 'stsz'"},
        {"no packets at all", join({ftyp(), moov(kOpus, empty_tables())}), "no packets"},
    };
    expect_refused(cases, Mp4Fault::Unreadable);
}

// One run of `count` default-sized samples from `time` on, its data right after the moof.
std::function<Bytes(std::uint32_t)> one_run(std::uint64_t time, std::uint32_t count) {
    // Like the builder in `layouts`, this returns a closure over copies, since `fragment` calls it
    // later, and twice.
    return [=](std::uint32_t offset) {
        return box("traf", {tfhd(0x20000), tfdt(time),
                            full_box("trun", 0, 0x1, {be(count, 4), be(offset, 4)})});
    };
}

// `file` without its last `bytes` bytes, as a recorder that stopped writing leaves it.
Bytes cut(Bytes file, std::size_t bytes) {
    // The size fields in the file are left alone, so the last box still claims its full length;
    // that mismatch is what the reader has to notice. `bytes` must not exceed the file's size, or
    // the subtraction wraps around.
    file.resize(file.size() - bytes);
    return file;
}

// A recorder may hand over a long recording with its last fragment's media data cut short:
// the packets before the cut are whole and kept, and the reader says what the cut took.
TEST(Mp4OpusReader, ALastFragmentCutInItsMediaDataKeepsItsWholePackets) {
    const Bytes d = opus_packet(5, 0xB0), e = opus_packet(5, 0xB1), f = opus_packet(5, 0xB2),
                g = opus_packet(5, 0xB3), h = opus_packet(5, 0xB4);
    const Bytes head = join({ftyp(), moov(kOpus, empty_tables(), trex(960, 5))});
    // Ends in an mdat of 8 + 15 bytes, so cuts of up to 15 bytes take packet data and leave its
    // header.
    const Bytes whole = join(
        {head, fragment(one_run(0, 2), join({d, e})), fragment(one_run(1920, 3), join({f, g, h}))});
    // 4 billion samples listed, the media data cut in the second: counted, never looped over.
    const Bytes endless = join({head, fragment(one_run(0, 2), join({d, e})),
                                cut(fragment(one_run(1920, 0xFFFFFFFF), join({f, g})), 2)});
    // `cut_bytes` is what the last mdat lacks of its claimed size. `cut_duration` is the time of
    // every listed packet that is not whole, including one that is partly there.
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Bytes> packets;
        std::uint64_t cut_bytes;
        std::uint64_t cut_duration;
    };
    // Cutting 7 bytes removes h and two bytes of g: f stays, and two packets of 960 make 1920. In
    // the endless run f is whole and g has 3 of its 5 bytes, so all but one of the listed samples
    // are lost. Their time, 4294967294 * 960, does not fit in 32 bits.
    const Case cases[] = {
        {"whole", whole, {d, e, f, g, h}, 0, 0},
        {"the last packet one byte short", cut(whole, 1), {d, e, f, g}, 1, 960},
        {"cut between two packets", cut(whole, 5), {d, e, f, g}, 5, 960},
        {"cut inside a packet, one whole after the fragment's start",
         cut(whole, 7),
         {d, e, f},
         7,
         1920},
        {"only the media data's header left", cut(whole, 15), {d, e}, 15, 2880},
        {"a run of 4 billion samples",
         endless,
         {d, e, f},
         2,
         (std::uint64_t{0xFFFFFFFF} - 1) * 960},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = read_mp4_opus(c.file);
        ASSERT_TRUE(track) << track.error().text;
        std::vector<std::uint64_t> times;
        for (std::size_t i = 0; i < c.packets.size(); ++i) {
            // The second fragment starts at 1920, just where the first one's two packets end, so
            // the times have no gap.
            times.push_back(960 * i);
        }
        expect_packets(*track, c.file, c.packets, times);
        EXPECT_EQ(track->cut_bytes, c.cut_bytes);
        EXPECT_EQ(track->cut_duration, c.cut_duration);
    }

    // A cut anywhere else leaves nothing to trust.
    const Bytes samples = join({d, e, f});
    // One chunk of three 5-byte packets at `at`, in a 32-bit stco. Its length is the same for any
    // `at`, which lets it be measured with 0 first.
    const auto index_first = [&](std::uint64_t at) {
        return moov(kOpus, join({full_box("stts", 0, 0, {be(1, 4), be(3, 4), be(960, 4)}),
                                 full_box("stsc", 0, 0, {be(1, 4), be(1, 4), be(3, 4), be(1, 4)}),
                                 full_box("stsz", 0, 0, {be(5, 4), be(3, 4)}),
                                 full_box("stco", 0, 0, {be(1, 4), be(at, 4)})}));
    };
    const Bytes plain = join(
        {ftyp(), index_first(ftyp().size() + index_first(0).size() + 8), box("mdat", {samples})});
    // The second moof loses the last 4 of its 24 bytes. Unlike a cut in media data, this must
    // refuse the whole file, although the first fragment is complete.
    const Bytes moof_last = join({head, fragment(one_run(0, 2), join({d, e})),
                                  cut(box("moof", {full_box("mfhd", 0, 0, {be(2, 4)})}), 4)});
    // Its media data is cut by 2 bytes, as in the cases accepted above, but the run's offset is
    // -65536. The allowance for a cut must not let a position before the file through.
    const Bytes before_the_file = join(
        {head, fragment(one_run(0, 2), join({d, e})),
         cut(fragment(
                 [](std::uint32_t) {
                     return box("traf", {tfhd(0x20000),
                                         full_box("trun", 0, 0x1, {be(2, 4), be(0xFFFF0000, 4)})});
                 },
                 join({f, g})),
             2)});
    const Refusal refused[] = {
        {"a sample table's media data cut off", cut(plain, 2), "claims"},
        {"a movie fragment cut off", moof_last, "claims"},
        {"a cut fragment whose run points before the file", before_the_file, "outside the file"},
    };
    expect_refused(refused, Mp4Fault::Unreadable);
}

}  // namespace
}  // namespace velmora::recording_format
