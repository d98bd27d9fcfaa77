#pragma once

// Small MP4 files built box by box, so each layout a muxer may choose (and each broken one) is
// spelled out in the test that reads it.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velmora::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes be(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

inline Bytes zeros(std::size_t count) {
    return Bytes(count, 0);
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes repeated(const Bytes& part, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes text(std::string_view chars) {
    return Bytes(chars.begin(), chars.end());
}

inline Bytes box(std::string_view type, std::initializer_list<Bytes> body) {
    const Bytes inside = join(body);
    return join({be(8 + inside.size(), 4), text(type), inside});
}

// A box with the version and flags word in front of its fields.
inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                      std::initializer_list<Bytes> fields) {
    const Bytes inside = join(fields);
    return box(type, {be((std::uint32_t{version} << 24) | flags, 4), inside});
}

inline Bytes ftyp() {
    return box("ftyp", {text("isom"), be(0, 4), text("isomiso2")});
}

// dOps as the ISO Opus mapping writes it: big-endian fields after a version byte.
inline Bytes dops(std::uint8_t channels = 1, std::uint16_t pre_skip = 312, std::int16_t gain = 0) {
    return box("dOps", {be(0, 1), be(channels, 1), be(pre_skip, 2), be(48000, 4),
                        be(static_cast<std::uint16_t>(gain), 2), be(0, 1)});
}

// An audio sample entry of `codec` with `children` (dOps, esds, ...).
inline Bytes sample_entry(std::string_view codec, std::uint16_t channels, Bytes children) {
    return box(codec, {be(0, 6), be(1, 2), be(0, 8), be(channels, 2), be(16, 2), be(0, 4),
                       be(48000u << 16, 4), children});
}

// moov with one sound track (id 1, timescale 48000) whose stbl holds `entry` and `tables`,
// and `after_traks` (mvex) behind it.
inline Bytes moov(const Bytes& entry, const Bytes& tables, const Bytes& after_traks = {}) {
    const Bytes stbl = box("stbl", {full_box("stsd", 0, 0, {be(1, 4), entry}), tables});
    return box(
        "moov",
        {full_box("mvhd", 0, 0, {be(0, 8), be(1000, 4), be(0, 4), zeros(80)}),
         box("trak",
             {full_box("tkhd", 0, 3, {be(0, 8), be(1, 4), be(0, 4), be(0, 4), zeros(60)}),
              box("mdia", {full_box("mdhd", 0, 0, {be(0, 8), be(48000, 4), be(0, 4), be(0, 4)}),
                           full_box("hdlr", 0, 0, {be(0, 4), text("soun"), zeros(12), be(0, 1)}),
                           box("minf", {stbl})})}),
         after_traks});
}

// Sample tables that list no samples, as fragmented files have them.
inline Bytes empty_tables() {
    return join({full_box("stts", 0, 0, {be(0, 4)}), full_box("stsc", 0, 0, {be(0, 4)}),
                 full_box("stsz", 0, 0, {be(0, 4), be(0, 4)}), full_box("stco", 0, 0, {be(0, 4)})});
}

inline Bytes trex(std::uint32_t duration, std::uint32_t size) {
    return box("mvex", {full_box("trex", 0, 0,
                                 {be(1, 4), be(1, 4), be(duration, 4), be(size, 4), be(0, 4)})});
}

// Opus packets of 20 ms (a CELT full-band TOC byte, one frame), each `size` bytes long and
// filled with `fill`.
inline Bytes opus_packet(std::size_t size, std::uint8_t fill) {
    Bytes packet(size, fill);
    packet[0] = 0xF8;
    return packet;
}

}  // namespace velmora::test_support
