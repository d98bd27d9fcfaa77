// Says whether a file is a WebM recording with Opus audio, and how long it plays:
// "webm opus 4.52" (seconds, decoded to the end). Exits 1 with the reason when it is not.
// With --tones, a line follows for each whole second: its start and the pitch heard in it
// ("tone 3 440"; 0 for silence), so a test can tell which source was recorded when; then the
// pitch of the second that ends the recording ("end-tone 880"), wherever the seconds fall.
//
//   velmora_recording_probe [--tones] FILE

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "api/recording_container.h"
#include "platform/linux/gstreamer/gst_pipeline_run.h"

namespace {

constexpr int kRate = 48000;

// The pitch of one second of samples by its zero crossings, rounded to 10 Hz; 0 when it is
// (nearly) silent.
int pitch(const std::vector<std::int16_t>& pcm, std::size_t from) {
    int crossings = 0;
    long long energy = 0;
    for (std::size_t i = from + 1; i < from + kRate; ++i) {
        crossings += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
        energy += std::llabs(pcm[i]);
    }
    if (energy / kRate < 30) {
        return 0;
    }
    return static_cast<int>(std::lround(crossings / 2.0 / 10.0)) * 10;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tones = argc == 3 && std::string(argv[1]) == "--tones";
    if (argc != 2 && !tones) {
        std::cerr << "usage: velmora_recording_probe [--tones] FILE\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "velmora_recording_probe: cannot read " << path << '\n';
        return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (velmora::api::detect_recording_container(bytes) != velmora::api::RecordingContainer::WebM) {
        std::cerr << "velmora_recording_probe: not WebM\n";
        return 1;
    }
    const auto decoded = velmora::platform::gstreamer::run_pipeline(
        "appsrc name=in ! matroskademux ! opusdec ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out",
        bytes, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (!decoded) {
        std::cerr << "velmora_recording_probe: no Opus audio that decodes: " << decoded.error()
                  << '\n';
        return 1;
    }
    std::vector<std::int16_t> pcm(decoded->size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>((*decoded)[2 * i] | ((*decoded)[2 * i + 1] << 8));
    }
    std::cout << "webm opus " << static_cast<double>(pcm.size()) / kRate << '\n';
    if (tones) {
        for (std::size_t second = 0; (second + 1) * kRate <= pcm.size(); ++second) {
            std::cout << "tone " << second << ' ' << pitch(pcm, second * kRate) << '\n';
        }
        if (pcm.size() >= kRate) {
            std::cout << "end-tone " << pitch(pcm, pcm.size() - kRate) << '\n';
        }
    }
    return 0;
}
