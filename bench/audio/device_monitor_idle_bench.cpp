// The process's own CPU time over an idle span with the device monitor polling the audio server
// once a second, or with monitoring registered and stopped again at once; the same program
// either way, so the difference is the cost of polling.
//
//   device_monitor_idle_bench monitoring|stopped [seconds]
//
// Prints "<mode>: <percent> % of one core over <seconds> s (<listings> listings)".
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/device_monitor.h"
#include "common/clock.h"
#include "platform/linux/pulse/pulse_audio_endpoints.h"

namespace {

using namespace velmora;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the listings that reach the server, to show the monitor was polling all along.
class CountingEndpoints final : public audio::AudioEndpoints {
  public:
    explicit CountingEndpoints(std::shared_ptr<audio::AudioEndpoints> inner)
        : inner_(std::move(inner)) {}
    std::expected<std::unique_ptr<audio::EndpointSession>, std::string> initialize() override {
        return inner_->initialize();
    }
    std::expected<std::unique_ptr<audio::EndpointEnumerator>, std::string> open_enumerator(
        std::stop_token stop) override {
        ++listings_;
        return inner_->open_enumerator(std::move(stop));
    }
    int listings() const { return listings_; }

  private:
    std::shared_ptr<audio::AudioEndpoints> inner_;
    std::atomic<int> listings_{0};
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "monitoring" && mode != "stopped") {
        std::fprintf(stderr, "usage: %s monitoring|stopped [seconds]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    auto endpoints =
        std::make_shared<CountingEndpoints>(platform::pulse::make_pulse_audio_endpoints());
    audio::DeviceMonitor monitor(endpoints, real_clock());
    auto receiver = monitor.register_monitoring();
    if (!receiver) {
        std::fprintf(stderr, "registration failed: %s\n", receiver.error().c_str());
        return 1;
    }
    if (mode == "stopped") {
        monitor.unregister_monitoring();
    }
    // Let the start settle before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int listings_before = endpoints->listings();
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = process_cpu_seconds() - before;
    std::printf("%s: %.3f %% of one core over %d s (%d listings)\n", mode.c_str(),
                100.0 * used / seconds, seconds, endpoints->listings() - listings_before);
    return 0;
}
