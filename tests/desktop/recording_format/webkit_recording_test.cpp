// What WebKitGTK's own recorder writes for "audio/mp4;codecs=opus", recorded in the real page
// from a tone, carried over into WebM by our reader and writer and decoded again by GStreamer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/support/shared_shell_test.h"
#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "recording_format/iso_boxes.h"
#include "recording_format/mp4_to_webm.h"
#include "recording_format/opus_timeline.h"

namespace velmora::recording_format {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The page records `milliseconds` of a 440 Hz tone the way the program's recorder is set up
// (start() with or without a timeslice), and answers the recording's bytes and type.
std::string record_in_page(int milliseconds, int timeslice) {
    return fmt::format(R"(
        const type = 'audio/mp4;codecs=opus';
        if (!MediaRecorder.isTypeSupported(type)) {{
            return {{ error: type + ' is not supported' }};
        }}
        const context = new AudioContext({{ sampleRate: 48000 }});
        await context.resume();
        const tone = context.createOscillator();
        tone.frequency.value = 440;
        const destination = context.createMediaStreamDestination();
        tone.connect(destination);
        tone.start();
        const recorder = new MediaRecorder(destination.stream, {{ mimeType: type }});
        const chunks = [];
        recorder.ondataavailable = (e) => {{ if (e.data.size > 0) chunks.push(e.data); }};
        const stopped = new Promise((resolve) => {{ recorder.onstop = resolve; }});
        const started = performance.now();
        if ({1} > 0) {{ recorder.start({1}); }} else {{ recorder.start(); }}
        await new Promise((resolve) => setTimeout(resolve, {0}));
        recorder.stop();
        await stopped;
        const elapsed = performance.now() - started;
        tone.stop();
        await context.close();
        const blob = new Blob(chunks, {{ type: chunks[0]?.type || recorder.mimeType }});
        return {{ type: blob.type, elapsed, chunks: chunks.length,
                  bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }};)",
                       milliseconds, timeslice);
}

// The file's boxes, top level and one level into moov and the first moof, as "moov(trak mvex)".
std::string layout(std::span<const std::uint8_t> file) {
    const auto top = read_boxes(file, 0, file.size());
    if (!top) {
        return top.error();
    }
    std::string text;
    bool first_moof = true;
    for (const Box& box : *top) {
        text += fourcc_text(box.type);
        if (box.type == fourcc("moov") || (box.type == fourcc("moof") && first_moof)) {
            first_moof = first_moof && box.type != fourcc("moof");
            const auto children = read_children(file, box);
            text += "(";
            for (const Box& child : children.value_or(std::vector<Box>{})) {
                text += fourcc_text(child.type) + " ";
            }
            text += ")";
        }
        text += " ";
    }
    return text;
}

using WebkitRecordingTest = desktop_testing::SharedShellTest;

TEST_F(WebkitRecordingTest, TheEnginesOpusInMp4IsCarriedOverIntoWebm) {
    // WebKitGTK 2.50 cuts its fragments about every second and, at stop, now and then drops
    // the one still open, with or without a timeslice: the end of a recording may be short by
    // up to a second, in the engine, before our code sees the bytes.
    constexpr double kEngineMayLose = 1.05;
    const struct {
        const char* name;
        int timeslice;
    } cases[] = {
        // Every piece after the first repeats the previous piece's movie fragment box.
        {"pieces every 250 ms", 250},
        {"one piece when stopped, as the program records", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = shell_->in_page("overlay", record_in_page(3000, c.timeslice));
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        ASSERT_FALSE(answer.contains("error")) << answer["error"];
        const auto bytes = answer["bytes"].get<Bytes>();
        const double seconds = answer["elapsed"].get<double>() / 1000.0;
        std::printf("%s: %s, %zu bytes in %d chunks over %.2f s; boxes: %s\n", c.name,
                    answer["type"].get<std::string>().c_str(), bytes.size(),
                    answer["chunks"].get<int>(), seconds, layout(bytes).c_str());

        const auto track = read_mp4_opus(bytes);
        ASSERT_TRUE(track) << track.error().text;
        std::uint64_t samples = 0;
        for (const auto& packet : track->packets) {
            const auto length =
                opus_packet_samples(std::span(bytes).subspan(packet.offset, packet.size));
            ASSERT_TRUE(length);
            samples += *length;
        }
        const auto webm = opus_mp4_to_webm(bytes);
        ASSERT_TRUE(webm) << webm.error().text;
        const auto pcm = platform::gstreamer::run_pipeline(
            "appsrc name=in ! matroskademux ! opusdec ! audioconvert ! "
            "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out",
            *webm, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        ASSERT_TRUE(pcm) << pcm.error();
        // Every packet decoded, less the decoder's pre-skip.
        EXPECT_EQ(pcm->size() / 2, samples - track->parameters.pre_skip);
        const double decoded = static_cast<double>(pcm->size()) / 2.0 / 48000.0;
        // The recorder starts and stops a little after the page asks it to.
        EXPECT_LE(decoded, seconds + 0.3);
        EXPECT_GE(decoded, seconds - 0.3 - kEngineMayLose);
        // A tone, not silence: the packets came over whole and in order.
        std::int64_t energy = 0;
        for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
            const auto sample = static_cast<std::int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8));
            energy += std::abs(sample);
        }
        EXPECT_GT(energy / static_cast<std::int64_t>(pcm->size() / 2), 1000);
    }
}

}  // namespace
}  // namespace velmora::recording_format
