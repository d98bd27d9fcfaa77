// Converting a 10-minute recording into WebM/Opus as the upload does: Opus in MP4 as the page's
// recorder makes it under WebKitGTK (carried over by the program's own MP4 reader and WebM
// writer, goal <= 50 ms), and AAC in MP4 (encoded again by GStreamer, for comparison). The
// recordings are made once, in process, before timing starts. "Time" is wall time, "CPU" the
// whole process's (GStreamer's pipelines run on threads of their own), which a loaded machine
// inflates less.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "platform/linux/gstreamer/gst_pipeline_run.h"
#include "platform/linux/gstreamer/gstreamer_recording_converter.h"

namespace {

using namespace velmora;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMinutes = 10;

// Ten minutes of pink noise (speech-like enough for the encoders) at 48 kHz mono in 20 ms
// buffers, through `encode`.
Bytes recording(const std::string& encode) {
    auto bytes = platform::gstreamer::run_pipeline(
        fmt::format("audiotestsrc num-buffers={} samplesperbuffer=960 wave=pink-noise ! "
                    "audio/x-raw,rate=48000,channels=1 ! {} ! appsink name=out",
                    kMinutes * 60 * 50, encode),
        {}, std::chrono::steady_clock::now() + std::chrono::minutes(5));
    if (!bytes) {
        std::fprintf(stderr, "cannot make the recording (%s): %s\n", encode.c_str(),
                     bytes.error().c_str());
        std::exit(1);
    }
    return std::move(*bytes);
}

void convert(benchmark::State& state, const Bytes& input) {
    const auto converter = platform::gstreamer::make_gstreamer_recording_converter();
    std::size_t output = 0;
    for (auto _ : state) {
        auto webm = converter->to_webm(input, api::RecordingContainer::Mp4);
        if (!webm) {
            state.SkipWithError(webm.error().c_str());
            return;
        }
        output = webm->size();
        benchmark::DoNotOptimize(webm->data());
    }
    state.counters["input_bytes"] = static_cast<double>(input.size());
    state.counters["webm_bytes"] = static_cast<double>(output);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Bytes opus_fragmented = recording("opusenc ! mp4mux fragment-duration=1000");
    const Bytes opus_index_first = recording("opusenc ! mp4mux faststart=true");
    const Bytes aac_fragmented = recording("voaacenc ! mp4mux fragment-duration=1000");
    benchmark::RegisterBenchmark("OpusInFragmentedMp4", convert, opus_fragmented)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("OpusInMp4IndexFirst", convert, opus_index_first)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("AacInFragmentedMp4", convert, aac_fragmented)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
