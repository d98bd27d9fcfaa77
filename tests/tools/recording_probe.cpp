// Says whether a file is a WebM recording with Opus audio, and how long it plays:
// "webm opus 4.52" (seconds, decoded to the end). Exits 1 with the reason when it is not.
//
//   velmora_recording_probe FILE

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "api/recording_container.h"
#include "recording_conversion/opus_webm_decoding.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmora_recording_probe FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "velmora_recording_probe: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (velmora::api::detect_recording_container(bytes) != velmora::api::RecordingContainer::WebM) {
        std::cerr << "velmora_recording_probe: not WebM\n";
        return 1;
    }
    const auto seconds = velmora::test_support::opus_webm_seconds(bytes);
    if (!seconds) {
        std::cerr << "velmora_recording_probe: no Opus audio that decodes: " << seconds.error()
                  << '\n';
        return 1;
    }
    std::cout << "webm opus " << *seconds << '\n';
    return 0;
}
