// The MP4 reader and WebM writer on any bytes: an answer or an error text, never a crash or an
// endless loop, and whatever the reader accepts lies inside the input and is written out whole.
//
// The corpus (corpus/mp4_opus) is 160 ms of pink noise that GStreamer 1.22 encoded and muxed:
//   gst-launch-1.0 audiotestsrc num-buffers=8 samplesperbuffer=960 wave=pink-noise !
//     audio/x-raw,rate=48000,channels=1 ! opusenc ! mp4mux fragment-duration=60 ! filesink ...
// with `mp4mux faststart=true` and plain `mp4mux` for the index-first and index-last files,
// channels=2 for the stereo one and voaacenc instead of opusenc for the AAC one; webkitgtk.mp4
// is WebKitGTK's own recording from tests/recording_format/fixtures (see the README there).

#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_driver.h"
#include "recording_format/mp4_to_webm.h"
#include "recording_format/webm_opus_writer.h"

namespace velmora::recording_format {
namespace {

std::expected<void, std::string> run_one(std::string_view input) {
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(input.data()),
                                             input.size());
    const auto track = read_mp4_opus(file);
    const auto webm = opus_mp4_to_webm(file);
    if (track.has_value() != webm.has_value()) {
        return std::unexpected(std::string("the reader and the conversion disagree"));
    }
    if (!track) {
        if (track.error().text.empty()) {
            return std::unexpected(std::string("an error without a text"));
        }
        return {};
    }
    std::uint64_t payload = 0;
    for (const auto& packet : track->packets) {
        if (packet.size == 0 || packet.offset > file.size() ||
            packet.size > file.size() - packet.offset) {
            return std::unexpected(std::string("a packet lies outside the input"));
        }
        payload += packet.size;
    }
    static constexpr std::uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (webm->size() < payload + sizeof kEbml || !std::equal(kEbml, kEbml + 4, webm->begin())) {
        return std::unexpected(std::string("the WebM file does not hold every packet"));
    }
    if (*webm != write_webm_opus(*track, file)) {
        return std::unexpected(std::string("the same track writes differently"));
    }
    return {};
}

}  // namespace
}  // namespace velmora::recording_format

int main(int argc, char** argv) {
    using namespace std::string_literals;
    return velmora::fuzz::run(argc, argv,
                              {"mp4_opus",
                               {"ftyp",
                                "moov",
                                "trak",
                                "mdia",
                                "mdhd",
                                "hdlr",
                                "soun",
                                "minf",
                                "stbl",
                                "stsd",
                                "Opus",
                                "dOps",
                                "mp4a",
                                "stts",
                                "stsc",
                                "stsz",
                                "stco",
                                "co64",
                                "mvex",
                                "trex",
                                "moof",
                                "traf",
                                "tfhd",
                                "tfdt",
                                "trun",
                                "mdat",
                                "\0\0\0\0"s,
                                "\0\0\0\x01"s,
                                "\xff\xff\xff\xff"s,
                                "\0\x02\0\0"s,
                                "\x80\0\0\0"s},
                               velmora::recording_format::run_one});
}
