// Whether a recording made in the real page keeps its last moments when the page stops the
// recorder: WebKitGTK's recorder cuts its output into fragments of about a second, and how the
// page stops it decides whether the fragment still open at that moment arrives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/support/shared_shell_test.h"
#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "recording_format/mp4_to_webm.h"

namespace velmora::recording_format {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One recording: `milliseconds` of a 440 Hz tone that turns to 880 Hz for its last 300 ms.
// source: "tone" (an oscillator's stream), "mic" (the default input, whatever it hears), "loop"
// (the default input hearing the tone played to the default output); "-warm" opens the input a
// second before recording. type: empty for the engine's default.
// how: "stop"; "program" (stop, then two bridge calls posted at once, as the program stops);
// "program-holding" (the same, holding the page's thread 20 ms right after stop());
// "tracks-first", "tracks-after", "tracks-later" (ending the tracks before, right after or a
// task after stop()); "disable-after" (disabling them instead); "request", "request-wait",
// "request-tracks" (requestData() first, without or with waiting for its data, or with the
// tracks ended); "busy-N" (holding the page's thread N ms after stop()); "pause" (pause first).
struct Take {
    int milliseconds = 3000;
    int timeslice = 0;
    std::string how = "stop";
    std::string source = "tone";
    std::string type = "audio/mp4;codecs=opus";
};

std::string record_in_page(const Take& take) {
    return fmt::format(R"(
        const type = '{type}';
        if (type && !MediaRecorder.isTypeSupported(type)) {{
            return {{ error: type + ' is not supported' }};
        }}
        const context = new AudioContext({{ sampleRate: 48000 }});
        await context.resume();
        let stream;
        let tone;
        if ('{source}' === 'tone') {{
            tone = context.createOscillator();
            tone.frequency.value = 440;
            const destination = context.createMediaStreamDestination();
            tone.connect(destination);
            tone.start();
            stream = destination.stream;
        }} else {{
            stream = await navigator.mediaDevices.getUserMedia({{ audio: {{ sampleRate: 48000 }} }});
            if ('{source}'.startsWith('loop')) {{
                // The tone plays to the default output, which the default input hears.
                tone = context.createOscillator();
                tone.frequency.value = 440;
                tone.connect(context.destination);
                tone.start();
            }}
            if ('{source}'.endsWith('warm')) await new Promise((resolve) => setTimeout(resolve, 1000));
        }}
        const recorder = new MediaRecorder(stream, type ? {{ mimeType: type }} : {{}});
        const chunks = [];
        let lastData = 0;
        recorder.ondataavailable = (e) => {{
            lastData = performance.now();
            if (e.data.size > 0) chunks.push(e.data);
        }};
        const stopped = new Promise((resolve) => {{ recorder.onstop = () => resolve(performance.now()); }});
        const began = new Promise((resolve) => {{ recorder.onstart = () => resolve(performance.now()); }});
        const asked = performance.now();
        if ({timeslice} > 0) {{ recorder.start({timeslice}); }} else {{ recorder.start(); }}
        const started = await began;
        if (tone) tone.frequency.setValueAtTime(880, context.currentTime + ({ms} - 300 - (started - asked)) / 1000);
        await new Promise((resolve) => setTimeout(resolve, {ms} - (performance.now() - asked)));
        const stopping = performance.now();
        const how = '{how}';
        if (how === 'stop') {{
            recorder.stop();
        }} else if (how === 'request') {{
            recorder.requestData();
            recorder.stop();
        }} else if (how === 'request-wait') {{
            const data = new Promise((resolve) => recorder.addEventListener('dataavailable', resolve, {{ once: true }}));
            recorder.requestData();
            await data;
            recorder.stop();
        }} else if (how === 'tracks-first') {{
            stream.getTracks().forEach((t) => t.stop());
            recorder.stop();
        }} else if (how === 'tracks-after') {{
            recorder.stop();
            stream.getTracks().forEach((t) => t.stop());
        }} else if (how === 'tracks-later') {{
            recorder.stop();
            setTimeout(() => stream.getTracks().forEach((t) => t.stop()), 0);
        }} else if (how === 'disable-after') {{
            recorder.stop();
            stream.getTracks().forEach((t) => {{ t.enabled = false; }});
        }} else if (how === 'request-tracks') {{
            recorder.requestData();
            recorder.stop();
            stream.getTracks().forEach((t) => t.stop());
        }} else if (how.startsWith('program')) {{
            // The program's stop: the recorder, then two bridge calls posted without waiting;
            // "program-holding" keeps the page's thread 20 ms after stop(), as the program does.
            recorder.stop();
            if (how === 'program-holding') {{
                for (const until = performance.now() + 20; performance.now() < until;) {{}}
            }}
            for (const call of ['set_recording_status', 'set_recording_state']) {{
                window.webkit.messageHandlers.velmora.postMessage('999' + call.length + '\n' + call + '\n{{}}');
            }}
        }} else if (how.startsWith('tracks-busy')) {{
            recorder.stop();
            stream.getTracks().forEach((t) => t.stop());
            for (const until = stopping + Number(how.slice(12)); performance.now() < until;) {{}}
        }} else if (how.startsWith('busy')) {{
            recorder.stop();
            for (const until = performance.now() + Number(how.slice(5)); performance.now() < until;) {{}}
        }} else if (how === 'pause') {{
            recorder.pause();
            recorder.stop();
        }}
        const returned = performance.now() - stopping;
        const ended = await stopped;
        const releasing = performance.now();
        stream.getTracks().forEach((t) => t.stop());
        const release = performance.now() - releasing;
        tone?.stop();
        await context.close();
        const blob = new Blob(chunks, {{ type: chunks[0]?.type || recorder.mimeType }});
        return {{ type: blob.type, asked: stopping - asked, startLag: started - asked,
                  stopLag: ended - stopping, returned, release, lastDataLag: lastData - stopping, chunks: chunks.length,
                  bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }};)",
                       fmt::arg("type", take.type), fmt::arg("source", take.source),
                       fmt::arg("timeslice", take.timeslice), fmt::arg("ms", take.milliseconds),
                       fmt::arg("how", take.how));
}

// What came back: how long it decodes to and at what pitch it ends.
struct Heard {
    double seconds = 0;
    double end_hz = 0;        // over the last 150 ms
    double high_seconds = 0;  // of 880 Hz at the end
    std::string error;
};

Heard listen(const Bytes& bytes) {
    Heard heard;
    const auto webm = opus_mp4_to_webm(bytes);
    // Another codec (the engine's default type) is decoded as it is.
    const auto pcm = platform::gstreamer::run_pipeline(
        std::string(webm ? "appsrc name=in ! matroskademux ! opusdec"
                         : "appsrc name=in ! qtdemux ! decodebin") +
            " ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out",
        webm ? *webm : bytes, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!pcm) {
        heard.error = pcm.error();
        return heard;
    }
    const std::size_t count = pcm->size() / 2;
    heard.seconds = static_cast<double>(count) / 48000.0;
    const auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>((*pcm)[2 * i] | ((*pcm)[2 * i + 1] << 8));
    };
    // The encoder's tail fades out over a few ms; leave it out.
    constexpr std::size_t kWindow = 48000 * 150 / 1000;
    constexpr std::size_t kTail = 48000 * 20 / 1000;
    if (count >= kWindow + kTail) {
        int crossings = 0;
        for (std::size_t i = count - kTail - kWindow + 1; i < count - kTail; ++i) {
            crossings += (sample(i - 1) < 0) != (sample(i) < 0) ? 1 : 0;
        }
        heard.end_hz = crossings / 2.0 / 0.150;
    }
    // How long the high tone lasts at the end, in 20 ms steps.
    constexpr std::size_t kStep = 48000 * 20 / 1000;
    for (std::size_t end = count - std::min(count, kTail); end >= kStep; end -= kStep) {
        int crossings = 0;
        for (std::size_t i = end - kStep + 1; i < end; ++i) {
            crossings += (sample(i - 1) < 0) != (sample(i) < 0) ? 1 : 0;
        }
        if (crossings < 27) {
            break;
        }
        heard.high_seconds += 0.020;
    }
    return heard;
}

using RecorderStopTest = desktop_testing::SharedShellTest;

// The program stops the recorder on the second click and keeps the page's thread a moment; the
// stop event's recording must then hold every moment up to the click. With the thread free
// right after stop(), the engine drops the fragment still open (up to the last second, or the
// whole of a one-second recording) about one stop in three; each case is taken several times
// so that a lost end shows.
TEST_F(RecorderStopTest, HoldingThePageAfterStopKeepsTheLastMoments) {
    constexpr int kTakes = 4;
    const struct {
        const char* name;
        int milliseconds;
        int timeslice;
    } cases[] = {
        {"stopped at a fragment's end", 1000, 0},
        {"stopped inside a fragment", 1750, 0},
        {"stopped at a later fragment's end", 3000, 0},
        {"pieces every 250 ms", 1750, 250},
    };
    for (const auto& c : cases) {
        for (int take_number = 1; take_number <= kTakes; ++take_number) {
            SCOPED_TRACE(fmt::format("{}, take {}", c.name, take_number));
            const Take take{
                .milliseconds = c.milliseconds, .timeslice = c.timeslice, .how = "program-holding"};
            const auto answer = shell_->in_page("overlay", record_in_page(take));
            ASSERT_TRUE(answer.is_object()) << answer.dump();
            ASSERT_FALSE(answer.contains("error")) << answer["error"];
            const auto heard = listen(answer["bytes"].get<Bytes>());
            ASSERT_EQ(heard.error, "");
            const double asked = answer["asked"].get<double>() / 1000.0;
            // A lost fragment is 750 ms or more at these lengths. Less may be missing: the
            // recorder starts a little late, the encoder's look-ahead is not decoded, and on
            // starved cores the tone's own stream drops a few hundred ms.
            EXPECT_GE(heard.seconds, asked - 0.5);
            // The tone turned high 300 ms before the stop; a lost end ends low or silent.
            EXPECT_GE(heard.high_seconds, 0.1)
                << "ends at " << heard.end_hz << " Hz; the stop event came "
                << answer["stopLag"].get<double>() << " ms after stop()";
        }
    }
}

// A measurement, not a check: VELMORA_RECORDER_SWEEP="how,timeslice,ms,source,type,repeats"
// (runs separated by '|') prints one line per take.
TEST_F(RecorderStopTest, Sweep) {
    const char* requested = std::getenv("VELMORA_RECORDER_SWEEP");
    if (requested == nullptr) {
        GTEST_SKIP() << "set VELMORA_RECORDER_SWEEP to measure";
    }
    std::vector<std::string> runs;
    std::string all = requested;
    for (std::size_t at = 0; at <= all.size();) {
        const auto end = std::min(all.find('|', at), all.size());
        runs.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    for (const auto& run : runs) {
        Take take;
        char how[32] = {}, source[16] = {}, type[64] = {};
        int repeats = 1;
        if (std::sscanf(run.c_str(), "%31[^,],%d,%d,%15[^,],%63[^,],%d", how, &take.timeslice,
                        &take.milliseconds, source, type, &repeats) != 6) {
            ADD_FAILURE() << "bad run " << run;
            continue;
        }
        take.how = how;
        take.source = source;
        take.type = std::string(type) == "default" ? "" : type;
        for (int i = 0; i < repeats; ++i) {
            const auto answer = shell_->in_page("overlay", record_in_page(take));
            if (!answer.is_object() || answer.contains("error")) {
                std::printf("%s: %s\n", run.c_str(), answer.dump().c_str());
                continue;
            }
            const auto bytes = answer["bytes"].get<Bytes>();
            const auto heard = listen(bytes);
            const double asked = answer["asked"].get<double>() / 1000.0;
            std::printf(
                "TAKE how=%s slice=%d ms=%d src=%s type=%s asked=%.3f start=%.0f stop=%.1f "
                "returned=%.1f release=%.1f lastdata=%.1f chunks=%d got=%.3f lost=%.3f end_hz=%.0f "
                "high=%.2f %s\n",
                take.how.c_str(), take.timeslice, take.milliseconds, take.source.c_str(),
                answer["type"].get<std::string>().c_str(), asked, answer["startLag"].get<double>(),
                answer["stopLag"].get<double>(), answer["returned"].get<double>(),
                answer["release"].get<double>(), answer["lastDataLag"].get<double>(),
                answer["chunks"].get<int>(), heard.seconds, asked - heard.seconds, heard.end_hz,
                heard.high_seconds, heard.error.c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace
}  // namespace velmora::recording_format
