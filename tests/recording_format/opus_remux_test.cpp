// Opus recordings GStreamer muxes into MP4 (in each layout it writes), carried over into WebM by
// our reader and writer, then decoded again by GStreamer: the same packets, the same audio.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "recording_format/mp4_to_webm.h"
#include "recording_format/opus_timeline.h"
#include "webm_reading.h"

// GLib allocates a buffer in its library initialiser that it never frees; it is GLib's, not
// ours. Full unwinding lets the leak checker see that the allocation comes from there.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}

namespace velmora::recording_format {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

Bytes run(const std::string& pipeline, std::span<const std::uint8_t> input = {}) {
    auto out = platform::gstreamer::run_pipeline(pipeline, input, soon());
    EXPECT_TRUE(out) << pipeline << ": " << out.error();
    return out.value_or(Bytes{});
}

// A tone of `samples` samples per channel at 48 kHz in 20 ms buffers, through `encode`.
Bytes recording(int samples, int channels, const std::string& encode) {
    const int buffers = (samples + 959) / 960;
    return run(
        fmt::format("audiotestsrc num-buffers={} samplesperbuffer={} wave=pink-noise ! "
                    "audio/x-raw,rate=48000,channels={} ! {} ! appsink name=out",
                    buffers, std::min(samples, 960), channels, encode));
}

Bytes decoded(std::span<const std::uint8_t> file, const std::string& demuxer) {
    return run(fmt::format("appsrc name=in ! {} ! opusdec ! audio/x-raw,format=S16LE ! "
                           "appsink name=out",
                           demuxer),
               file);
}

// The Opus packets a container holds, one after another, as its demuxer gives them.
Bytes packets(std::span<const std::uint8_t> file, const std::string& demuxer) {
    return run(fmt::format("appsrc name=in ! {} ! opusparse ! appsink name=out", demuxer), file);
}

// Whether `a` and `b` hold the same samples where they overlap once one of them is moved by up
// to `max_shift` bytes: demuxers differ in whether they drop the decoder's pre-skip themselves.
bool same_audio(const Bytes& a, const Bytes& b, std::size_t max_shift, std::size_t frame) {
    for (std::size_t shift = 0; shift <= max_shift; shift += frame) {
        for (const auto& [x, y] : {std::pair(&a, &b), std::pair(&b, &a)}) {
            if (x->size() <= shift) {
                continue;
            }
            const auto overlap = std::min(x->size() - shift, y->size());
            if (overlap + max_shift >= std::min(a.size(), b.size()) &&
                std::equal(x->begin() + static_cast<std::ptrdiff_t>(shift),
                           x->begin() + static_cast<std::ptrdiff_t>(shift + overlap), y->begin())) {
                return true;
            }
        }
    }
    return false;
}

TEST(OpusRemux, EachMp4LayoutDecodesToTheSameAudioAsTheMp4) {
    const struct {
        const char* name;
        int samples;
        int channels;
        std::string muxer;
    } cases[] = {
        // The page's recorder writes fragments as it goes.
        {"fragmented", 3 * 48000, 1, "mp4mux fragment-duration=500"},
        {"index first", 3 * 48000, 1, "mp4mux faststart=true"},
        {"index at the end", 3 * 48000, 1, "mp4mux"},
        {"stereo", 3 * 48000, 2, "mp4mux fragment-duration=500"},
        // Past 32.767 s a single cluster's 16-bit block offsets would overflow.
        {"40 seconds", 40 * 48000, 1, "mp4mux fragment-duration=1000"},
        {"shorter than one packet", 480, 1, "mp4mux fragment-duration=500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mp4 = recording(c.samples, c.channels, "opusenc ! " + c.muxer);
        const auto track = read_mp4_opus(mp4);
        ASSERT_TRUE(track) << track.error().text;
        const auto webm = opus_mp4_to_webm(mp4);
        ASSERT_TRUE(webm) << webm.error().text;
        // What the recording is held against when the program compares it with the time
        // recorded: as long as the tone, to within a packet.
        const auto seconds = opus_mp4_seconds(mp4);
        ASSERT_TRUE(seconds) << seconds.error().text;
        EXPECT_NEAR(*seconds, c.samples / 48000.0, 0.025);

        const auto contents = test_support::read_webm(*webm);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->doc_type, "webm");
        EXPECT_EQ(contents->codec_id, "A_OPUS");
        EXPECT_EQ(contents->channels, static_cast<std::uint64_t>(c.channels));
        const auto pre_skip = track->parameters.pre_skip;
        EXPECT_EQ(contents->codec_delay, std::uint64_t{pre_skip} * 1'000'000'000 / 48000);
        ASSERT_GE(contents->codec_private.size(), 19u);
        EXPECT_EQ(contents->codec_private[9], c.channels);
        EXPECT_EQ(contents->codec_private[10] | (contents->codec_private[11] << 8), pre_skip);

        // The very packets the recorder encoded, each 20 ms after the one before.
        Bytes payloads;
        std::int64_t expected_ms = 0;
        std::uint64_t samples = 0;
        std::optional<std::string> mistimed;
        for (const auto& block : contents->blocks) {
            payloads.insert(payloads.end(), block.payload.begin(), block.payload.end());
            if (block.milliseconds != expected_ms && !mistimed) {
                mistimed = fmt::format("a block at {} ms, expected at {} ms", block.milliseconds,
                                       expected_ms);
            }
            expected_ms += 20;
            samples += opus_packet_samples(block.payload).value_or(0);
        }
        EXPECT_FALSE(mistimed) << *mistimed;
        EXPECT_EQ(payloads, packets(mp4, "qtdemux"));
        EXPECT_GE(contents->clusters, static_cast<int>(expected_ms / 5000));
        ASSERT_TRUE(contents->duration_ms);
        EXPECT_NEAR(*contents->duration_ms, static_cast<double>(expected_ms), 1.0);

        // Decoded, the player drops the pre-skip and gives every sample the packets hold.
        const auto pcm = decoded(*webm, "matroskademux");
        const auto frame = static_cast<std::size_t>(2 * c.channels);
        EXPECT_EQ(pcm.size() / frame, samples - pre_skip);
        EXPECT_NEAR(static_cast<double>(pcm.size() / frame) / 48000.0, c.samples / 48000.0, 0.2);
        EXPECT_TRUE(same_audio(pcm, decoded(mp4, "qtdemux"), (pre_skip + 960) * frame, frame));
    }
}

TEST(OpusRemux, WebkitGtksRecordingIsCarriedOverWhole) {
    std::ifstream in(std::string(VELMORA_TEST_FIXTURES) + "/webkitgtk_2_50_opus_in_mp4.mp4",
                     std::ios::binary);
    const Bytes mp4((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mp4.empty());
    const auto track = read_mp4_opus(mp4);
    ASSERT_TRUE(track) << track.error().text;
    // Two fragments of 50 packets; the repeated copy of the second one adds none.
    EXPECT_EQ(track->packets.size(), 100u);
    EXPECT_EQ(track->parameters.channels, 2);
    EXPECT_EQ(track->parameters.pre_skip, 312);

    const auto webm = opus_mp4_to_webm(mp4);
    ASSERT_TRUE(webm) << webm.error().text;
    const auto contents = test_support::read_webm(*webm);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->blocks.size(), track->packets.size());
    EXPECT_EQ(contents->blocks.front().milliseconds, 0);
    EXPECT_TRUE(
        std::ranges::is_sorted(contents->blocks, {}, &test_support::WebmBlock::milliseconds));
    const auto pcm = decoded(*webm, "matroskademux");
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 4 / 48000, 2.0, 0.1);
    EXPECT_NEAR(opus_mp4_seconds(mp4).value_or(0), static_cast<double>(pcm.size()) / 4 / 48000,
                0.025);
}

// The recorder at times hands over a long recording with its last fragment 1–3 kB short: what
// is there plays, the same as the whole one up to the cut.
TEST(OpusRemux, WebkitGtksRecordingWithItsLastFragmentCutIsCarriedOverUpToTheCut) {
    std::ifstream in(std::string(VELMORA_TEST_FIXTURES) + "/webkitgtk_2_50_opus_in_mp4.mp4",
                     std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(whole.empty());
    const Bytes mp4(whole.begin(), whole.end() - 1443);
    const auto track = read_mp4_opus(mp4);
    ASSERT_TRUE(track) << track.error().text;
    EXPECT_EQ(track->cut_bytes, 1443u);
    EXPECT_GT(track->packets.size(), 90u);
    EXPECT_LT(track->packets.size(), 100u);
    EXPECT_EQ(track->cut_duration, (100 - track->packets.size()) * 960);

    const auto webm = opus_mp4_to_webm(mp4);
    ASSERT_TRUE(webm) << webm.error().text;
    const auto pcm = decoded(*webm, "matroskademux");
    const auto whole_pcm = decoded(*opus_mp4_to_webm(whole), "matroskademux");
    const double seconds = static_cast<double>(pcm.size()) / 4 / 48000;
    EXPECT_NEAR(seconds, 2.0 - static_cast<double>(track->cut_duration) / 48000, 0.025);
    EXPECT_NEAR(opus_mp4_seconds(mp4).value_or(0), seconds, 0.025);
    // Up to the cut the audio is the whole recording's, sample for sample.
    ASSERT_LE(pcm.size(), whole_pcm.size());
    const std::size_t compared = pcm.size() - 4 * 960;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(compared),
                           whole_pcm.begin()));
}

TEST(OpusRemux, AacInMp4IsNotOpus) {
    for (const auto* muxer : {"mp4mux fragment-duration=500", "mp4mux faststart=true"}) {
        SCOPED_TRACE(muxer);
        const auto webm = opus_mp4_to_webm(recording(48000, 1, std::string("voaacenc ! ") + muxer));
        ASSERT_FALSE(webm);
        EXPECT_EQ(webm.error().fault, Mp4Fault::NotOpus);
        EXPECT_THAT(webm.error().text, HasSubstr("'mp4a'"));
    }
}

TEST(OpusRemux, CutOffOrDamagedRecordingsAreErrorsNeverCrashes) {
    std::mt19937 random(11);
    for (const auto* muxer : {"mp4mux fragment-duration=200", "mp4mux faststart=true", "mp4mux"}) {
        SCOPED_TRACE(muxer);
        const auto mp4 = recording(48000, 1, std::string("opusenc ! ") + muxer);
        ASSERT_GT(mp4.size(), 1000u);
        const auto whole = read_mp4_opus(mp4);
        ASSERT_TRUE(whole);
        // A cut recording either gives its complete fragments or an error saying why.
        for (std::size_t cut = 0; cut < mp4.size(); cut += 1 + cut / 64) {
            const std::span<const std::uint8_t> part(mp4.data(), cut);
            const auto track = read_mp4_opus(part);
            if (track) {
                EXPECT_LT(track->packets.size(), whole->packets.size()) << "cut at " << cut;
                EXPECT_TRUE(opus_mp4_to_webm(part)) << "cut at " << cut;
            } else {
                EXPECT_EQ(track.error().fault, Mp4Fault::Unreadable) << "cut at " << cut;
                EXPECT_FALSE(track.error().text.empty()) << "cut at " << cut;
            }
        }
        // Damage anywhere: an answer either way, WebM whenever it says yes.
        for (int i = 0; i < 400; ++i) {
            Bytes damaged = mp4;
            for (int j = 0; j < 4; ++j) {
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            }
            const auto webm = opus_mp4_to_webm(damaged);
            if (webm) {
                EXPECT_TRUE(test_support::read_webm(*webm));
            } else {
                EXPECT_FALSE(webm.error().text.empty());
            }
        }
    }
    Bytes noise(4096);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const auto webm = opus_mp4_to_webm(noise);
    ASSERT_FALSE(webm);
    EXPECT_EQ(webm.error().fault, Mp4Fault::Unreadable);
}

}  // namespace
}  // namespace velmora::recording_format
