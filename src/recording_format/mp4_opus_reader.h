#pragma once

// Reads the Opus audio track of an MP4 file (ISO base media, plain or fragmented) without
// decoding anything: its decoder set-up and where its packets lie.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "recording_format/opus_track.h"

namespace velmora::recording_format {

enum class Mp4Fault {
    NotOpus,     // a readable file whose audio is another codec, or that has no audio track
    Unreadable,  // cut off, inconsistent or not MP4 at all
};

struct Mp4Error {
    Mp4Fault fault = Mp4Fault::Unreadable;
    std::string text;
};

// The file's first audio track; packets refer to offsets in `file`.
std::expected<OpusTrack, Mp4Error> read_mp4_opus(std::span<const std::uint8_t> file);

}  // namespace velmora::recording_format
