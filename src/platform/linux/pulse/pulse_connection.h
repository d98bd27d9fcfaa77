#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse_audio_endpoints.h"
#include "platform/linux/pulse/pulse_handles.h"

namespace velmora::platform::pulse {

// One source as the server described it.
struct PulseSource {
    std::string name;
    // Missing when the server gave none; the strings are checked UTF-8.
    std::optional<std::string> description;
    bool name_is_utf8 = true;
    bool description_is_utf8 = true;
    // A monitor of an output, not a capture device.
    bool monitor = false;
    // Its active port reports nothing plugged in (an empty microphone jack).
    bool unplugged = false;
};

// A monitor or an unplugged jack is no active capture device.
bool is_active_capture_source(const PulseSource& source);

// "Connection refused (PulseAudio error 6)".
std::string pulse_error_text(int code);

// A connection to the audio server with a private main loop that runs only inside the calls
// below, on the calling thread: no thread of libpulse's, and no call waits longer than the
// time-out, nor on once its `stop` is requested. One thread at a time.
class PulseConnection {
  public:
    static std::expected<std::unique_ptr<PulseConnection>, std::string> connect(
        const PulseOptions& options, std::stop_token stop);
    // Takes over a loop and a context that connect() has set going.
    PulseConnection(MainloopPtr loop, ContextPtr context, std::chrono::milliseconds timeout);
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    std::expected<std::vector<PulseSource>, std::string> sources(std::stop_token stop);
    std::expected<PulseSource, std::string> source(const std::string& name, std::stop_token stop);
    // The server's default source name; none when it names none.
    std::expected<std::optional<std::string>, std::string> default_source_name(
        std::stop_token stop);
    // True when no call has failed and the server has not hung up meanwhile, so the next
    // enumeration may use the connection again. Handles what the server sent while idle.
    bool reusable();

  private:
    // Runs the loop until `done` holds, the context fails, the time-out passes or `stop` is
    // requested (which wakes the loop at once); false unless `done` holds.
    bool run_until(const std::function<bool()>& done, const std::stop_token& stop);
    // Waits for `operation`, whose callback sets `finished`; the error text when it does not.
    std::expected<void, std::string> await(pa_operation* operation, const bool& finished,
                                           const std::stop_token& stop);
    std::string failure_text();

    // The loop outlives the context that uses it.
    MainloopPtr loop_;
    ContextPtr context_;
    std::chrono::milliseconds timeout_;
    bool timed_out_ = false;
    bool stopped_ = false;
    bool failed_ = false;
};

}  // namespace velmora::platform::pulse
